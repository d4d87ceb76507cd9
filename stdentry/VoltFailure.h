// What stdsad (and so stdsas) does when sad cannot convert its volts: the host of the entries
// decides. Each host links one definition: the program ends its run with the failure report
// (ProgramVoltFailure.cpp); a library must not end or corrupt its host process
// (LibraryVoltFailure.cpp).
#pragma once

#include "app/RunFailure.h"

// Answers what stdsad answers after `failure`, or raises it again.
double VoltsNotConverted(const RunFailure& failure);
