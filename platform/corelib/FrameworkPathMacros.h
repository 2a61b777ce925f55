// The framework's path macros ("%APPDATA%", "%INSTALLDIR%", "%INSTALLDIR64%", "%SERVICEFILENAME%",
// "%INSTALLCACHEDIR%", "%MUIDIR%"), kept as macros of the one path mapping (PathMap.h).
#pragma once

#include <string>
#include <string_view>

struct FrameworkPathMacroValues {
  std::u16string appData;  // empty: the platform's own %APPDATA%
  std::u16string installDir = u"C:\\Program Files (x86)\\Kivora";
  std::u16string installDir64 = u"C:\\Program Files\\Kivora";
  std::u16string serviceFileName = u"kxSvcHost.exe";
  std::u16string installCacheDir = u"C:\\ProgramData\\Kivora\\InstallCache";
  std::u16string muiDir = u"C:\\Program Files\\Kivora\\MUI";
};

// Sets the macros (the core library does this when it starts; tests and the simulator may choose).
void InstallFrameworkPathMacros(const FrameworkPathMacroValues& values = {});

// Expands the macros of `text` into *out. False, with *out untouched, when a "%NAME%" is left that
// no macro knows (a framework macro not installed, or a misspelt one).
bool ExpandFrameworkPathMacros(std::u16string_view text, std::u16string* out);
