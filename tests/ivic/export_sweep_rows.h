// The rows of the export sweep, one group per family of exports.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export_sweep.h"

namespace zelk::sweep {

// What row groups may measure while they are built (the live session is open by then).
struct Context {
    ViSession live = VI_NULL;
};

// Sessions, the lock and the error record; the COM server's exports.
Rows SessionRows(const Context& context);
Rows ServerRows(const Context& context);
// The ten attribute accessors.
Rows AttributeRows(const Context& context);
// The operation functions.
Rows OperationRows(const Context& context);

// Every group.
Rows AllRows(const Context& context);

// A counter-channel selector with its status in a getter (no ranges; no channel is refused) and
// in a setter or Configure function (ranges allowed; no channel writes nothing).
struct SelectorCase {
    std::string label;
    std::shared_ptr<const std::string> selector;  // null: a null pointer
    ViStatus get;
    ViStatus set;
};
const std::vector<SelectorCase>& CounterSelectorCases();

// The description a selector failure records (the selector's own texts, or the collection's for
// an unknown name), nothing for success, and no fixed text for the others.
std::optional<Recorded> RecordedFor(ViStatus status);

// A text for a row's label: quoted, or its length when long, or "null".
std::string TextLabel(const std::shared_ptr<const std::string>& text);

}  // namespace zelk::sweep
