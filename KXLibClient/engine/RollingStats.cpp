/*
 * Writes the error line for a statistic selector that RollingStats::Get rejects.
 */
#include "engine/RollingStats.h"

#include "log/KXLog.h"

void RollingStatsReportIllegalValue(int which)
{
    KXLogLine(LOG_LEVEL_ERROR, "Calamity! Illegal STATS_VALUE %d", which);
}
