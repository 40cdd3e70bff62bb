#ifndef ORVZELT_COMMANDTABLE_H
#define ORVZELT_COMMANDTABLE_H

#include <QString>

#include <initializer_list>
#include <optional>

#include "commandexecutorfactory.h"
#include "commandlineparser.h"
#include "deploystatus.h"
#include "retcode.h"
#include "writerslock.h"

// How the grammar (CCommand) checks a command's parameter text.
enum class CommandGrammar {
    NoParameter,  // none may be given
    OptionWord,   // none, or the row's one option word (any case)
    SetPairs,     // SET's "KEY=VALUE" list
    ImportFile,   // an existing file's path
    ExportFile,   // none, or a path in an existing folder
    Configure,    // CONFIGURE's "OPTIONS=..." and bare words
    ImportKeys,   // "dir=<existing path>" list
    Refused       // never valid: no command word reaches it
};

// The steps an on-demand command takes before it runs (CORVTOOLSApplication::onDemandSteps).
enum CommandPreparation : unsigned {
    PREPARE_NOTHING = 0,
    PREPARE_NOTICE = 1,          // "This operation may take a while", in the online environment
    PREPARE_CONTROLLER = 2,      // the controller check and, after it passed, the restore
    PREPARE_SYNC = 4,            // the provider migration, then the settings synchronisation
    PREPARE_RECOVERY = 8,        // the start-up recovery
    PREPARE_SETTINGS_FORM = 16,  // a whole argument "serversettings" drops the sync and the recovery
    PREPARE_STEP = 32,           // a step on the request: not run while the appliance's new request
                                 // could not be taken over (its take-over not written)
    PREPARE_ALL = PREPARE_CONTROLLER | PREPARE_SYNC | PREPARE_RECOVERY
};

// Where the service's automatic run uses a command: the request states and the mode that start it
// and the line logged before it runs. The automatic run takes the first row, in table order, whose
// states and mode match (isMode); the states lie among those its step starts from (lifecycle.h,
// Step::AutomaticRun).
struct AutoModeUse {
    DeployStates states;  // empty: never run automatically
    const QString* mode;  // null: any automatic mode
    const char* logText;
};

// What a command does while another agent process's step, or a work in the staging folder that
// holds the steps off (StagingWork: SET's move of the staged set), is at work
// (CStepAtWork): read from its row by one gate before the command runs (commandBesideStep), so
// that no command can forget to look; on demand before its preparation too, so that a refused
// command writes nothing.
enum class BesideStep {
    Refuses,     // refused with the row's code, naming the step and its process; nothing runs
    ReadsOnly,   // goes on reading only; it never waits for the writers' lock either
    KeysDecide,  // goes on; each key's own gate decides (a new staging directory, whose move holds
                 // the steps off, is refused)
    LeavesIt,    // goes on and leaves the step's request to it (the start-up recovery, which
                 // settles a killed SET's move of the staged set only when no step is at work;
                 // IMPORTKEYS, which touches neither the request nor the staging folder)
};
struct BesideStepUse {
    BesideStep beside;
    RetCode refusedWith;  // Refuses: the command's code of a refusal
};

// One command: everything the parser, the grammar, the preparation, the executor factory and the
// automatic mode know of it.
struct CommandRow {
    CommandIndex index;
    std::initializer_list<const char*> words;  // upper case; none for the internal recovery
    CommandGrammar grammar;
    const char* optionWord;                      // OptionWord's word; else null
    bool keepsCase;                              // the parameter text as typed, else in upper case
    unsigned preparation;                        // CommandPreparation flags
    BesideStepUse besideStep;                    // beside another process's step at work
    CCommandExecutorFactory::TreeBuilder build;  // the executor tree the factory makes
    AutoModeUse autoMode;
};

// The 22 rows in index order.
struct CommandRows {
    const CommandRow* first;
    const CommandRow* last;  // one past the end
    const CommandRow* begin() const { return first; }
    const CommandRow* end() const { return last; }
};
CommandRows commandRows();
// The row of an index; null for any other.
const CommandRow* commandRow(int index);

// The gate of every command run, before its executor is made: beside another agent process's step
// at work, the command's code of a refusal when its row refuses (told on the console unless
// `silent`, and in the log, with the step, its process and what to do); nothing otherwise.
std::optional<RetCode> commandBesideStep(int index, bool silent);
// How the writers' lock is waited for in a run of this command: never by one that only reads.
CWritersLock::Wait writersLockWaitOf(int index);

#endif
