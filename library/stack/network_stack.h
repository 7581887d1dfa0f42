// The network stack's public surface: include this one header.
#pragma once

#include "argument_format.h"
#include "frames.h"
#include "network_client.h"
#include "protocol.h"
#include "stack_errors.h"
