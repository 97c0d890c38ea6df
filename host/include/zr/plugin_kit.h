// Everything a module's entry and command files take from the kit: the host check and the
// guarded boundary, the log, text parameters and dialogs, the busy cursor, the parameter and
// command tables, and the report its algorithms are given.
#pragma once

#include "zr/busy_cursor.h"
#include "zr/command_table.h"
#include "zr/host_check.h"
#include "zr/host_report.h"
#include "zr/log.h"
#include "zr/parameter_table.h"
#include "zr/parameters.h"
#include "zr/report.h"
