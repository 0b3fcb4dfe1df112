// zelhost list
#include <algorithm>
#include <ostream>

#include "Commands.h"
#include "Common.h"

namespace zelhost {
namespace {

int List(const CommandContext& c)
{
    // True only when --all is the sole argument, so "--all --all" fails the check below just as
    // any other word does.
    const bool all = c.args.size() == 1 && c.args[0] == "--all";
    if (!c.args.empty() && !all) Usage("list takes no arguments but --all");
    auto descriptors = zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptors();
    // The factory's order is not relied on: sorting this local list by ID makes two runs print
    // their rows in the same order.
    std::sort(descriptors.begin(), descriptors.end(),
              [](const auto& a, const auto& b) { return a->GetUniqueID() < b->GetUniqueID(); });
    // A hidden effect is skipped unless all is set. The ID comes first in each row, so the sort
    // order is visible in the output.
    for (const auto& d : descriptors)
        if (d && (all || !d->IsHidden())) c.out << Narrow(d->GetUniqueID()) << '\t' << Narrow(d->GetTitle()) << '\t' << CategoryName(d->GetCategory()) << '\n';
    return kExitOK;
}

const CommandRegistrar kList({"list", 10,
                              "usage: zelhost list [--all]\n"
                              "  One line per registered effect, tab-separated: ID, title, category. Effects that\n"
                              "  only a host can use (the Dry/Wet Mixer) are hidden; --all lists them too.\n",
                              true, &List});

}  // namespace
}  // namespace zelhost
