/*
 * Hands every caller the same set, built on the first call.
 */
#include "widgets/mail_screen_seams.h"

MailScreenSeams& mailScreenSeams()
{
    static MailScreenSeams seams;
    return seams;
}
