// The end of the window's session from outside: SIGTERM and SIGHUP on Linux
// (a logout, a shutdown, a closed terminal) and the desktop session's end
// (Qt's commitDataRequest: Windows' logoff, shutdown or restart for updates).
// Each is handled as the window's own end of a run: the ECU is asked to
// restart, the run's history line is written and no box is left waiting for
// an answer that will never come. SIGPIPE is ignored, so that a reader of the
// trace that goes away never kills a run.
#ifndef TAVELIN_SESSION_END_H
#define TAVELIN_SESSION_END_H

class MainWindow;

// Watches for the ends above for as long as window lives; with quit, the
// application then leaves its event loops (tests keep theirs).
void endWithTheSession(MainWindow& window, bool quit = true);

#endif
