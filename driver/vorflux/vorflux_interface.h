// Transitional: the interface now lives in include/vorflux/. Remove once nothing includes this.
#pragma once
#include "vorflux/driver_interface.h"
#include "vorflux/wire_protocol.h"
