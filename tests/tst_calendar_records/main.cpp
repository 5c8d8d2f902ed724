/*
 * Runs TstCalendarRecords under a QCoreApplication, so no widgets can be used.
 */
#include "tst_calendar_records.h"

#include <QtTest>

QTEST_GUILESS_MAIN(TstCalendarRecords)
