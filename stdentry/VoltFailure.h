// What stdsad (and so stdsas) does when sad could not convert its volts and left the board
// open: the host of the entries decides. Each host links one definition: the program ends its
// run with the failure report (app/ProgramVoltFailure.cpp); a library must not end or
// corrupt its host process (LibraryVoltFailure.cpp).
#pragma once

// Answers what stdsad answers then, or ends the run.
double VoltsNotConverted();
