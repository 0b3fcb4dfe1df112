// zelhost list
#include <algorithm>
#include <ostream>

#include "Commands.h"
#include "Common.h"

namespace zelhost {
namespace {

int List(const CommandContext& c)
{
    if (!c.args.empty()) Usage("list takes no arguments");
    auto descriptors = zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptors();
    std::sort(descriptors.begin(), descriptors.end(),
              [](const auto& a, const auto& b) { return a->GetUniqueID() < b->GetUniqueID(); });
    for (const auto& d : descriptors)
        if (d) c.out << Narrow(d->GetUniqueID()) << '\t' << Narrow(d->GetTitle()) << '\t' << CategoryName(d->GetCategory()) << '\n';
    return kExitOK;
}

const CommandRegistrar kList({"list", 10,
                              "usage: zelhost list\n"
                              "  One line per registered effect, tab-separated: ID, title, category.\n",
                              true, &List});

}  // namespace
}  // namespace zelhost
