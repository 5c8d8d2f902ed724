/*
 * Builds the process-wide runner on first use, not inline.
 */
#include "workers.h"

Workers& Workers::shared()
{
    static Workers workers;
    return workers;
}
