// Helpers shared by the COM layer's tests: the counting outer unknown of the shared test support;
// HRESULT assertions come from status_assertions.h.
#pragma once

#include <windows.h>

#include "counting_outer.h"
#include "status_assertions.h"
