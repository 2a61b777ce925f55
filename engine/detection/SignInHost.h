// The host of the two-form sign-in rule of the results' placement: the install option
// "TwoFormSignInHost" (a string under "Dynamic\KPX\Settings\InstOps"). Empty, the default, turns
// the rule off.
#pragma once

#include <string>

#include "framework/KivoraSettings.h"

// Read once per process; empty when the option is missing or unreadable.
std::u16string GetSignInHost();
// The same, read through `managerSource` when the process has not read it yet (tests, and callers
// that hold a manager already). What is read stands for the process either way.
std::u16string GetSignInHost(const SettingsManagerSource& managerSource);
// Forgets the value read (tests, and a settings change the process is told of).
void ResetSignInHost();
