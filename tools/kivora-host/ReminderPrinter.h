// What the simulator shows of the set-up reminder's schedule, as the settings store keeps it
// between runs: the first-launch delay still to count down, whether reminders are active, the
// next showing and the user's last answer.
#pragma once

#include <cstdio>

// One line, or nothing while the reminder has stored no value yet.
void PrintReminderSchedule(FILE* out);
