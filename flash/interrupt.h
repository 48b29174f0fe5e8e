// Ctrl-C and the other ends a session can give the program, noted for the
// loops to look at: between ECUs the program ends cleanly, during a run it
// stops the run (the ECU is asked to restart and the run's history line is
// written).
#ifndef TAVELIN_FLASH_INTERRUPT_H
#define TAVELIN_FLASH_INTERRUPT_H

namespace flash {

// SIGINT, SIGTERM and SIGHUP (a closed terminal or SSH session) set the flag;
// SIGPIPE is ignored, so that a reader of standard output that goes away
// gives a write error instead of killing a run. On POSIX a blocking read of
// the terminal returns when a signal arrives. On Windows: Ctrl-C, Ctrl-Break,
// and the console's closing, a logoff or a shutdown, for which the program
// is given the few seconds Windows allows to end its run (see
// interruptionHandled).
void catchInterrupts();
bool interrupted();
// The program has ended what it was doing after an interruption (history
// written); a Windows console that is closing may end the process now.
void interruptionHandled();

}  // namespace flash

#endif
