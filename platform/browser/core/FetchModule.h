#pragma once

#include "HttpFetcher.h"

#include <QString>

#include <memory>

// Loads the module that speaks HTTP, the first time a fetcher is asked for.
// It is looked for in the module folder that the build names, relative to
// the program's own folder, and then beside the program itself; nothing
// else, so no other file can take its place.
namespace FetchModule {

// A new fetcher, or null with *why set when the module cannot be loaded.
std::unique_ptr<HttpFetcher> create(const QString& programFolder, QString* why);

} // namespace FetchModule
