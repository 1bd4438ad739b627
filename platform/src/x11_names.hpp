#pragma once
// Xlib, with its few macros whose names are everyday words turned into
// constants and types. As macros, None, Status, Bool, True, False, Success,
// Always, Below, BadName and BadAccess rewrite every later enumerator, type
// or member of that name, in this program's headers too; as constants they
// read the same in the code that talks to the X server and leave other names
// alone, so a file that reads this header may share a compile batch with any
// other that does.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#undef None
#undef Status
#undef Bool
#undef True
#undef False
#undef Success
#undef Always
#undef Below
#undef BadName
#undef BadAccess

inline constexpr long None = 0L;
using Status = int;
using Bool = int;
inline constexpr int True = 1;
inline constexpr int False = 0;
inline constexpr int Success = 0;
inline constexpr int Always = 2;
inline constexpr int Below = 1;
inline constexpr int BadName = 15;
inline constexpr int BadAccess = 10;
