// Placeholder until the profile store lands; this file goes away with it.
#include "os/paths.h"
#include "profiles/passwddb.h"

passwdDB::passwdDB() : profileDir(NkPaths::profileDir()) {}
