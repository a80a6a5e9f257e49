#include "cli/CliCommands.h"

namespace hvncli
{
const std::vector<Command>& getCommands()
{
    static const std::vector<Command> commands{
        {"units", "list the plugged units with their firmware status",
         "usage: halvane-cli [--trace] units\n"
         "\n"
         "Scans the MIDI ports, then selects each unit in normal mode in turn and waits for its\n"
         "firmware-version probe. Prints\n"
         "  {\"units\":[{\"definitionId\":...,\"deviceName\":...,\"inputIdentifier\":...,\n"
         "    \"outputIdentifier\":...,\"slot\":...,\"updateMode\":...,\"firmwareStatus\":...,\n"
         "    \"firmwareVersion\":...}]}\n"
         "in model order (Ulmira, Zephra, Quorin), then slot order. firmwareStatus: 0 not probed\n"
         "(units in update mode are never probed), 1 version known, 2 no answer.\n",
         &runUnits},
        {"fw-info", "show what a firmware file (.hvnfw) holds",
         "usage: halvane-cli fw-info FILE\n"
         "\n"
         "Checks a firmware file without any unit. Prints\n"
         "  {\"status\":...,\"model\":...,\"version\":...,\"messages\":...,\"dataBlocks\":...,\"hasVerify\":...}\n"
         "status: 0 valid, 1 not readable, 2 not a firmware file, 3 unsupported format version,\n"
         "4 damaged or invalid. model and version are empty unless status is 0. Exit status 1\n"
         "when the file is not valid.\n",
         &runFwInfo},
        {"read-settings", "read the unit's stored settings",
         "usage: halvane-cli [--trace] [--unit N] read-settings\n"
         "\n"
         "Prints {\"result\":\"ok\",\"model\":..., then the record's fields}:\n"
         "  zephra: pitchStandard, pitchSlope, calibrating\n"
         "  ulmira: pitchStandard, midiChannel\n"
         "  quorin: ccEnabled, followsLevel, midiChannel, ccNumber\n"
         "With another result (notConnected, updateMode, busy, outputFailed, inputFailed,\n"
         "noValidReply, rejected) only result and model are printed, and the exit status is 1.\n",
         &runReadSettings},
        {"write-settings", "change fields of the unit's stored settings",
         "usage: halvane-cli [--trace] [--unit N] write-settings FIELD=VALUE...\n"
         "\n"
         "Reads the record, replaces the fields given, writes it and prints the values the unit\n"
         "reports afterwards, as read-settings does. Fields are those read-settings prints for\n"
         "the model (calibrating cannot be written); values are numbers or true/false. A field\n"
         "the model's record lacks, or a value that is neither, is a usage error (exit status 2).\n"
         "Example: write-settings pitchStandard=0 pitchSlope=1.0\n",
         &runWriteSettings},
        {"flash", "flash a firmware file into the unit",
         "usage: halvane-cli [--trace] [--unit N] flash FILE\n"
         "\n"
         "Reboots the unit into update mode, erases it, sends the file's data blocks, has the\n"
         "image verified and restarts the unit. Phases and a progress bar go to standard error;\n"
         "prints {\"result\":...} with success, notConnected, busy, invalidFile, wrongModel,\n"
         "outputFailed, ackInputFailed, noUpdateMode, eraseFailed, badBlock, verifyFailed or\n"
         "flashedNoReturn. Exit status 0 only for success.\n",
         &runFlash},
    };

    return commands;
}
} // namespace hvncli
