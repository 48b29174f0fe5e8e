// What a programming run leaves in the flash history.
#include "mainwindow.h"

void MainWindow::NoteRunOutcome(const QString& text)
{
    run.noteOutcome(text);
}

void MainWindow::RecordRun()
{
    run.recordTo(history);  // reports a failure itself; the run is over either way
}
