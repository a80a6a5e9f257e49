#pragma once

#include "cli/CliSupport.h"

namespace hvncli
{
struct Command
{
    const char* name;
    const char* summary;
    const char* help;
    int (*run) (const Options&);
};

const std::vector<Command>& getCommands();

int runUnits (const Options& options);
int runFwInfo (const Options& options);
int runReadSettings (const Options& options);
int runWriteSettings (const Options& options);
int runFlash (const Options& options);
int runFindCycle (const Options& options);
int runImportCycle (const Options& options);
int runUnitTables (const Options& options);
int runSetInfo (const Options& options);
int runUploadSet (const Options& options);
int runReadSet (const Options& options);
int runImportFrames (const Options& options);
int runExportFrames (const Options& options);
} // namespace hvncli
