// The rows of the export sweep, one group per family of exports.
#pragma once

#include "export_sweep.h"

namespace zelk::sweep {

// What row groups may measure while they are built (the live session is open by then).
struct Context {
    ViSession live = VI_NULL;
};

// Sessions, the lock and the error record; the COM server's exports.
Rows SessionRows(const Context& context);
Rows ServerRows(const Context& context);

// Every group.
Rows AllRows(const Context& context);

}  // namespace zelk::sweep
