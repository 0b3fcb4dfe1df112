/*
 * Exposes the virtual audio filter to scripts: two definition functions describe members and
 * constants, and static registrars at the end hand both classes to the script engine. Requests to
 * bind files or set the latency look up the effect's support interface afresh and forward to it,
 * so the wrapper keeps no such state itself. An effect without the interface raises an exception,
 * while a refused request returns false, and a refused recording also writes its reason to stderr.
 */
#include "zelaudiofilters/scripting/VirtualAudioFilterObject.h"

#include <iostream>

#include "zelaudiofilters/scripting/VirtualAudioFilter.h"
#include "zelaudiofilters/scripting/VirtualAudioFilterEvents.h"

namespace zelaudiofilters::scripting {

using namespace zelscripting;

namespace {
constexpr const char* kNamespaceInternalDOM = "InternalDOM";
}

VirtualAudioFilterObject::VirtualAudioFilterObject() : AudioFilterObject(GetClassname(), kVirtualAudioFilterID) {}

// Suspending the filter before the file methods is the script's duty: the forwarding methods here
// do not test for it, and the effect relies on it to keep Process apart from a change of files.
void VirtualAudioFilterObject::DefineObject(ScriptDefinitionContext& context)
{
    constexpr unsigned kFlags = 0x80000;
    context.AddNamespace(kNamespaceInternalDOM, 0x10000);
    DefineAudioFilterMembers(context, GetClassname());
    context.DefineMethod("setInputFile", {ParameterType<WString>("filePath")}, ValueKind::kBool,
                         Bind(&VirtualAudioFilterObject::SetInputFile),
                         "Request to route audio from the specified file path to the filter output. Should only be called "
                         "when the filter is suspended.",
                         0, kFlags);
    context.DefineMethod("resetInputFile", {}, ValueKind::kBool, Bind(&VirtualAudioFilterObject::ResetInputFile),
                         "Request to stop routing audio from the input file to the filter output. Should only be called when "
                         "the filter is suspended.",
                         0, kFlags);
    context.DefineMethod("setOutputFile", {ParameterType<WString>("filePath")}, ValueKind::kBool,
                         Bind(&VirtualAudioFilterObject::SetOutputFile),
                         "Request to start recording the filter input to the specified file path. Should only be called when "
                         "the filter is suspended.",
                         0, kFlags);
    context.DefineMethod("resetOutputFile", {}, ValueKind::kBool, Bind(&VirtualAudioFilterObject::ResetOutputFile),
                         "Request to stop recording the device input. Should only be called when the filter is suspended.", 0,
                         kFlags);
    context.DefineProperty("latency", PropertyType<int>(), BindGetter(&VirtualAudioFilterObject::GetLatency),
                           BindSetter(&VirtualAudioFilterObject::SetLatency),
                           "The latency value in sample frames of the virtual audio filter", kFlags);
}

// A null effect also casts to null, so it ends in the same exception and callers can use the
// result untested. The pointer does not own the effect; fetch it per call instead of storing it.
zelaudiofilterhost::IVirtualAudioFilterSupport* VirtualAudioFilterObject::GetVirtualAudioFilterSupport() const
{
    auto* support = dynamic_cast<zelaudiofilterhost::IVirtualAudioFilterSupport*>(GetAudioFilter(false).get());
    if (!support) throw InternalErrorException("Cast to zelaudiofilterhost::IVirtualAudioFilterSupport* returns null pointer.");
    return support;
}

bool VirtualAudioFilterObject::SetInputFile(const WString& filePath)
{
    return GetVirtualAudioFilterSupport()->SetInputFile(filePath);
}

bool VirtualAudioFilterObject::ResetInputFile()
{
    return GetVirtualAudioFilterSupport()->ResetInputFile();
}

namespace {

// A refused or failed recording says why on stderr; the script sees false.
bool Reported(bool answer, zelaudiofilterhost::IVirtualAudioFilterSupport* support, const char* method)
{
    if (answer) return true;
    // The error text belongs to the concrete filter class, not to the interface, hence the second
    // cast. Another implementation of the interface, or an empty text, gives false without a
    // warning.
    if (const auto* filter = dynamic_cast<const VirtualAudioFilter*>(support); filter && !filter->GetOutputFileError().empty())
        std::cerr << "warning: " << method << ": " << filter->GetOutputFileError() << '\n';
    return false;
}

}  // namespace

bool VirtualAudioFilterObject::SetOutputFile(const WString& filePath)
{
    auto* support = GetVirtualAudioFilterSupport();
    // The request runs while the arguments are evaluated, so Reported reads the error text left by
    // this very call.
    return Reported(support->SetOutputFile(filePath), support, "setOutputFile");
}

bool VirtualAudioFilterObject::ResetOutputFile()
{
    auto* support = GetVirtualAudioFilterSupport();
    return Reported(support->ResetOutputFile(), support, "resetOutputFile");
}

int VirtualAudioFilterObject::GetLatency() const
{
    return GetVirtualAudioFilterSupport()->GetInitialDelay();
}

bool VirtualAudioFilterObject::SetLatency(std::int64_t frames)
{
    auto* support = GetVirtualAudioFilterSupport();
    // The upper bound is the largest int, since GetLatency reads the value back as one. Without
    // the check the cast would wrap: 4294967296 would become a latency of 0. The interface is
    // fetched first, so an unsupported effect throws even for a value out of range.
    if (frames < 0 || frames > 0x7FFFFFFF) return false;
    return support->SetLatency(static_cast<std::uint32_t>(frames));
}

// The constants carry the strings of VirtualAudioFilterEvents.h, so a script listening for
// EVENT_SUSPENDED gets "VirtualAudioFilterEvent.Suspended" without spelling it out.
void VirtualAudioFilterEvent::DefineObject(ScriptDefinitionContext& context)
{
    context.AddNamespace(kNamespaceInternalDOM, 0x10000);
    context.DefineConstant("EVENT_CONSTRUCTED", EVENT_CONSTRUCTED, "A VirtualAudioFilter object has been constructed.", 1, 0);
    context.DefineConstant("EVENT_DESTROYED", EVENT_DESTROYED, "A VirtualAudioFilter object has been destroyed.", 1, 0);
    context.DefineConstant("EVENT_SUSPENDED", EVENT_SUSPENDED, "A VirtualAudioFilter object has been suspended.", 1, 0);
    context.DefineConstant("EVENT_RESUMED", EVENT_RESUMED, "A VirtualAudioFilter object has been resumed.", 1, 0);
}

namespace {
// Nothing refers to these objects by name; constructing them during static initialisation is what
// registers the classes. Only the event class carries the event flag.
const ScriptObjectDefinitionRegistrar kEventRegistrar(ScriptObjectDefinitionInitiator<VirtualAudioFilterEvent>{kObjectFlagEvent});
const ScriptObjectDefinitionRegistrar kObjectRegistrar(ScriptObjectDefinitionInitiator<VirtualAudioFilterObject>{});
}  // namespace

}  // namespace zelaudiofilters::scripting
