/*
 * Holds the table of command-line commands. Each entry pairs a name with a one-line summary, a
 * full usage text naming its output JSON and exit status, and the function that runs it. The help
 * texts state the ranges, result names and file rules that the run functions enforce, so a change
 * to a command's behaviour or output fields should be mirrored in its text here.
 */
#include "cli/CliCommands.h"

namespace hvncli
{
// The table is a function-local static, built once on the first call; C++ makes that first
// construction thread-safe, and every later call returns the same vector.
const std::vector<Command>& getCommands()
{
    // Entries keep the order written here, so any listing that walks the vector shows units,
    // backup and restore first and export-frames last.
    static const std::vector<Command> commands{
        { "units", "list the plugged units with their firmware status",
          "usage: halvane-cli [--trace] units\n"
          "\n"
          "Scans the MIDI ports, then selects each unit in normal mode in turn and waits for its\n"
          "firmware-version probe. Prints\n"
          "  {\"units\":[{\"definitionId\":...,\"deviceName\":...,\"inputIdentifier\":...,\n"
          "    \"outputIdentifier\":...,\"slot\":...,\"updateMode\":...,\"firmwareStatus\":...,\n"
          "    \"firmwareVersion\":...,\"path\":...,\"name\":...}]}\n"
          "in model order (Ulmira, Zephra, Quorin), then slot order. firmwareStatus: 0 not probed\n"
          "(units in update mode are never probed), 1 version known, 2 no answer. path is the USB\n"
          "port the unit is plugged into (empty when unknown), name the name given to the unit in\n"
          "that port (empty when none).\n",
          &runUnits },
        { "backup", "save a unit's settings (and a Zephra's wavetables) to a backup file",
          "usage: halvane-cli [--trace] [--unit N] backup OUT.hvnbak\n"
          "\n"
          "Reads the unit's settings record and, from a Zephra, the level-0 table of every slot it\n"
          "holds with its bank layout, and saves them in one backup file (the extension is always\n"
          ".hvnbak; an existing file is replaced only by a complete one). A Zephra's backup also\n"
          "opens as a wavetable set. Prints\n"
          "  {\"result\":...,\"model\":...,\"settings\":{...},\"slots\":[...],\"out\":...,\"error\":...}\n"
          "with the slots read (bank x 4 + wave). result: ok, notConnected, updateMode, busy,\n"
          "outputFailed, inputFailed, noValidReply, rejected, or notSaved (error says why). Exit\n"
          "status 0 only when the backup was saved.\n",
          &runBackup },
        { "restore", "put a backup file back on a unit of its model",
          "usage: halvane-cli [--trace] [--unit N] restore IN.hvnbak [--settings-only] [--dry-run]\n"
          "\n"
          "Checks the backup whole, refuses a unit of another model, reads what the unit holds now\n"
          "and lists on standard error what the restore changes: each settings field old -> new, the\n"
          "bank layout and each slot whose table differs. With --dry-run nothing is sent. Otherwise\n"
          "the unit's present state is kept first among the automatic copies\n"
          "($XDG_DATA_HOME/Halvane/backups or ~/.local/share/Halvane/backups), the settings are\n"
          "written and the slots uploaded (level 0 exactly as backed up; the other levels built from\n"
          "it), and everything is read back and compared. --settings-only leaves the wavetables alone.\n"
          "Prints\n"
          "  {\"result\":...,\"model\":...,\"dryRun\":...,\"changes\":[{\"field\":...,\"from\":...,\"to\":...}],\n"
          "    \"slots\":[...],\"layoutChanges\":...,\"error\":...}\n"
          "result: ok, invalidBackup (the file is damaged, cut short or no backup; no unit is\n"
          "touched), wrongModel, mismatch (the read-back differs; error says where), notSaved, or a\n"
          "transfer result as backup gives it. Exit status 0 only for ok.\n",
          &runRestore },
        { "name", "give the unit a name that stays with its USB port",
          "usage: halvane-cli [--unit N] name NAME\n"
          "\n"
          "Remembers NAME (one line, at most 40 characters) for the unit of this model in this USB\n"
          "port, in ~/.config/Halvane/unit-names.json, which the desktop program shares. The name\n"
          "stays when the unit is re-plugged into the same port or updated; units lists it, and\n"
          "automatic backups are named after it. An empty NAME removes the name. Prints\n"
          "  {\"result\":\"ok\",\"path\":...,\"name\":...}\n"
          "result notSaved (with error) when the port is not known or the file can't be written.\n",
          &runName },
        { "fw-info", "show what a firmware file (.hvnfw) holds",
          "usage: halvane-cli fw-info FILE\n"
          "\n"
          "Checks a firmware file without any unit. Prints\n"
          "  {\"status\":...,\"model\":...,\"version\":...,\"messages\":...,\"dataBlocks\":...,\"hasVerify\":...}\n"
          "status: 0 valid, 1 not readable, 2 not a firmware file, 3 unsupported format version,\n"
          "4 damaged or invalid. model and version are empty unless status is 0. Exit status 1\n"
          "when the file is not valid.\n",
          &runFwInfo },
        { "read-settings", "read the unit's stored settings",
          "usage: halvane-cli [--trace] [--unit N] read-settings\n"
          "\n"
          "Prints {\"result\":\"ok\",\"model\":..., then the record's fields}:\n"
          "  zephra: pitchStandard, pitchSlope, calibrating\n"
          "  ulmira: pitchStandard, midiChannel\n"
          "  quorin: ccEnabled, followsLevel, midiChannel, ccNumber\n"
          "With another result (notConnected, updateMode, busy, outputFailed, inputFailed,\n"
          "noValidReply, rejected) only result and model are printed, and the exit status is 1.\n",
          &runReadSettings },
        { "write-settings", "change fields of the unit's stored settings",
          "usage: halvane-cli [--trace] [--unit N] write-settings FIELD=VALUE...\n"
          "\n"
          "Reads the record, replaces the fields given, writes it and prints the values the unit\n"
          "reports afterwards, as read-settings does. When every field of the model is given,\n"
          "nothing is read first: that sets right a unit holding values this program refuses.\n"
          "Fields are those read-settings prints for the model (calibrating cannot be written):\n"
          "  zephra: pitchStandard 0 or 1, pitchSlope 0.5 to 1.9999\n"
          "  ulmira: pitchStandard 0 or 1, midiChannel 0 to 15\n"
          "  quorin: ccEnabled and followsLevel true or false, midiChannel 0 to 15,\n"
          "          ccNumber 1 to 119 except 6, 32, 38 and 96 to 101\n"
          "A field the model's record lacks, a value that is not a plain number (or true/false),\n"
          "or one outside its range is a usage error (exit status 2), and nothing is sent.\n"
          "Example: write-settings pitchStandard=0 pitchSlope=1.0\n",
          &runWriteSettings },
        { "flash", "flash a firmware file into the unit",
          "usage: halvane-cli [--trace] [--unit N] flash FILE\n"
          "\n"
          "Reboots the unit into update mode, erases it, sends the file's data blocks, has the\n"
          "image verified and restarts the unit. Phases and a progress bar go to standard error;\n"
          "prints {\"result\":...} with success, notConnected, busy, invalidFile, wrongModel,\n"
          "outputFailed, ackInputFailed, noUpdateMode, eraseFailed, badBlock, verifyFailed or\n"
          "flashedNoReturn, or severalInUpdateMode (more than one unit of the model waits in update\n"
          "mode, so the update stopped before erasing anything). Exit status 0 only for success.\n",
          &runFlash },
        { "find-cycle", "find one steady cycle in an audio file",
          "usage: halvane-cli find-cycle AUDIO\n"
          "\n"
          "Reads the file as an import does (WAV, AIFF, FLAC, Ogg Vorbis or MP3; first channel, at\n"
          "most 524288 samples) and runs the cycle finder on it without any unit. Prints\n"
          "  {\"status\":...,\"start\":...,\"length\":...,\"variation\":...,\"samples\":...,\"sampleRate\":...}\n"
          "status: 0 found, 1 no repeating cycle, 2 no steady pitch, 3 silent. start and length are\n"
          "in samples (fractional); unless found, start is 0 and length the whole source. Exit\n"
          "status 1 when the file can't be read or decoded (nothing is printed then).\n",
          &runFindCycle },
        { "import-cycle", "import an audio file into a slot and save its cycle as WAV",
          "usage: halvane-cli import-cycle AUDIO --out CYCLE.wav [--phase-correction] [--normalize]\n"
          "\n"
          "Runs the whole import into one slot: decode (first channel, at most 524288 samples), the\n"
          "options, the cycle finder and the rebuild to 1024 samples, then writes that cycle as the\n"
          "wavetable page's SAVE WAV does: mono, 16-bit, 48000 Hz, the extension always .wav. Prints\n"
          "  {\"status\":...,\"windowStart\":...,\"windowEnd\":...,\"samples\":...,\"sampleRate\":...,\"out\":...}\n"
          "status as find-cycle gives it; the window as fractions of the source; out the file written.\n"
          "Exit status 1 when the file can't be decoded or the WAV file can't be written.\n",
          &runImportCycle },
        { "unit-tables", "build the eight unit tables of one cycle",
          "usage: halvane-cli unit-tables (CYCLE.wav | --f32 FILE) --out DIR\n"
          "\n"
          "Builds the Zephra's eight band-limited tables of a 1024-sample cycle and writes them to\n"
          "DIR as level0.bin ... level7.bin, 1024 unsigned 16-bit samples each, low byte first (2048\n"
          "bytes). The cycle is the first 1024 samples of an audio file (first channel), or 1024\n"
          "little-endian float32 values (a 4096-byte file) with --f32. DIR is made when missing.\n"
          "Prints {\"out\":DIR,\"files\":[...]}. Exit status 1 when the input is too short or\n"
          "unreadable or the files can't be written (then none of them is replaced).\n",
          &runUnitTables },
        { "set-info", "show what a wavetable set file (.hvnwt) holds",
          "usage: halvane-cli set-info SET.hvnwt\n"
          "\n"
          "Reads a set file as the wavetable page opens it. Prints\n"
          "  {\"error\":...,\"version1\":...,\"bankCount\":...,\"waveCounts\":[...],\"slots\":[{\"bank\":...,\n"
          "    \"wave\":...,\"sampleRate\":...,\"windowStart\":...,\"windowEnd\":...,\"source\":...,\n"
          "    \"touched\":...,\"samples\":...},...]}\n"
          "with all sixteen slots, bank-major; samples is the length of the slot's audio. error is\n"
          "empty when the file was read; otherwise it says why and the exit status is 1.\n",
          &runSetInfo },
        { "upload-set", "upload every slot in use of a wavetable set to a Zephra",
          "usage: halvane-cli [--trace] [--unit N] upload-set SET.hvnwt\n"
          "\n"
          "Opens the set as the wavetable page does and uploads what UPLOAD ALL would: the eight tables\n"
          "of every slot inside the set's bank count and wave counts, bank-major, then the bank layout.\n"
          "A progress bar goes to standard error. Prints\n"
          "  {\"result\":...,\"format\":...,\"bankCount\":...,\"slotMask\":...,\"setComplete\":...,\n"
          "    \"waveCounts\":[...],\"slots\":[...],\"error\":...}\n"
          "with the status the unit reports after the upload and the slots sent (bank x 4 + wave):\n"
          "after a failure only those whose eight tables the unit acknowledged.\n"
          "result: ok, notConnected, updateMode, busy, outputFailed, inputFailed, noValidReply,\n"
          "rejected; invalidSet when the file can't be read (error says why; no unit is touched);\n"
          "wrongModel when the unit is not a Zephra. Exit status 0 only for ok.\n",
          &runUploadSet },
        { "read-set", "read a Zephra's wavetables into a new set file",
          "usage: halvane-cli [--trace] [--unit N] read-set OUT.hvnwt\n"
          "\n"
          "Reads the unit's status and the level-0 table of every slot it holds inside its layout,\n"
          "and saves them as a new set (source \"@device\", single cycles) with the unit's bank count\n"
          "and wave counts; the extension is always .hvnwt and an existing file is replaced only by a\n"
          "complete one. A progress bar goes to standard error. Prints\n"
          "  {\"result\":...,\"format\":...,\"bankCount\":...,\"slotMask\":...,\"setComplete\":...,\n"
          "    \"waveCounts\":[...],\"slots\":[...],\"out\":...,\"error\":...}\n"
          "with the slots read (bank x 4 + wave) and the file written. result as upload-set gives it,\n"
          "or notSaved when the file can't be written (error says why). Nothing is written unless the\n"
          "whole read succeeded. Exit status 0 only when the set was saved.\n",
          &runReadSet },
        { "import-frames", "build a set from the frames of a wavetable file",
          "usage: halvane-cli import-frames FILE [--frame-size N] (--spread 16 | --bank B | --frame K)\n"
          "                                 --out SET.hvnwt [--json]\n"
          "\n"
          "Reads a wavetable file made for software synths: a WAV file whose \"clm \", \"uhWT\" or\n"
          "\"srge\" chunk names its frame size, a .wt file, or any audio file whose length is a whole\n"
          "number of frames of 256, 512, 1024, 2048 or 4096 samples (then --frame-size picks one of\n"
          "those; without it the likeliest, as the wavetable page preselects it). At most 1048576\n"
          "samples are read. Writes a new set where each slot's source is one frame:\n"
          "  --spread 16  frames round(i x (N - 1) / 15) into all sixteen slots, 4 banks of 4 waves\n"
          "  --bank B     the frames (four evenly spaced ones of more) into bank B (1 to 4)\n"
          "  --frame K    frame K (from 0) into B1 W0\n"
          "Prints {\"marker\":...,\"frameSize\":...,\"frames\":...,\"framesInFile\":...,\n"
          "  \"candidateSizes\":[...],\"placed\":[{\"slot\":...,\"frame\":...}],\"bankCount\":...,\n"
          "  \"waveCounts\":[...],\"note\":...,\"out\":...}; marker is clm, uhWT, srge, wt or none, note\n"
          "says what was left out. Exit status 1 when the file is no wavetable or the set can't be\n"
          "written. The output is always this JSON line; --json is accepted for scripts that ask.\n",
          &runImportFrames },
        { "export-frames", "write a set's cycles as a wavetable file for other synths",
          "usage: halvane-cli export-frames SET.hvnwt (OUT.wav | OUT.wt) [--frame-size N] [--bank B] [--json]\n"
          "\n"
          "Opens the set as the wavetable page does and writes the cycles of all sixteen slots in slot\n"
          "order (or the four waves of bank B, 1 to 4) as frames of N samples (256, 512, 1024, 2048\n"
          "or 4096; 2048 unless given), each resampled through its spectrum. OUT.wav is 32-bit float\n"
          "with a \"clm \" chunk naming the frame size; OUT.wt is a .wt file of float frames. An\n"
          "existing file is replaced only by a complete one. Prints\n"
          "  {\"format\":...,\"frameSize\":...,\"frames\":...,\"bank\":...,\"out\":...}\n"
          "with bank 0 for the whole set. Exit status 1 when the set can't be read or the file written.\n",
          &runExportFrames },
    };

    // Returns a reference to the static vector, which stays valid for the rest of the program.
    return commands;
}
} // namespace hvncli
