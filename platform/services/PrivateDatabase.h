// The services' stored files (the vault database, the settings store) are their owner's alone:
// a new file is readable and writable by its owner only (0600), and an existing file is opened as
// it is, its mode never widened (SQLite gives its journal the mode of the file).
//
// A new file is laid out under a temporary name in its folder and linked into place whole, so
// that no reader ever finds it half made: a file that is there and empty was cut short, not new.
#pragma once

#include <functional>
#include <string>

struct sqlite3;

// Opens the SQLite file at a Linux path for reading and writing. When it does not exist, creates
// it (and its folder) and runs `layOut` on the new database before it takes the name. Null, with
// the reason, when the file can be neither opened nor created or `layOut` fails (nothing is left
// behind then).
sqlite3* OpenPrivateDatabase(const std::string& path, const std::function<bool(sqlite3*)>& layOut,
                             std::string* error);

// SQLite's account of the last failure on `db` ("out of memory" without a connection).
std::string DatabaseErrorText(sqlite3* db);
