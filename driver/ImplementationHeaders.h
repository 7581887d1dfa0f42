// Every Lib interface of the implementation layer that the bridges reach from the implementation
// root, for the generated and hand-written bridges.
#pragma once

#include "implementation/InherentCapabilityDriverOperation.h"
#include "implementation/InherentCapabilityIdentity.h"
#include "implementation/InherentCapabilityUtility.h"
#include "implementation/Multifunction.h"
#include "implementation/MultifunctionCalibration.h"
#include "implementation/MultifunctionCounter.h"
#include "implementation/MultifunctionDac.h"
#include "implementation/MultifunctionDio.h"
#include "implementation/MultifunctionMeasurement.h"
#include "implementation/MultifunctionPlatform.h"
#include "implementation/MultifunctionTrigger.h"
