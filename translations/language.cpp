/*
 * Keeps at most two translators installed on the application: the program's own translation and
 * Qt's base translation for the same language. Each call to install first removes and deletes
 * whatever an earlier call installed, then loads the new pair. The module-level pointers and the
 * qtFound flag describe what is currently installed, and qtTranslationInstalled reports that flag.
 */
#include "language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace language {

namespace {
QTranslator* own = nullptr;
QTranslator* qt = nullptr;
bool qtFound = false;

void removeInstalled()
{
    // Loops over the addresses of the two pointers so that each one can be reset to null after its
    // translator is removed and deleted.
    for (QTranslator** t : {&own, &qt}) {
        if (*t) {
            QCoreApplication::removeTranslator(*t);
            delete *t;
            *t = nullptr;
        }
    }
    qtFound = false;
}
}  // namespace

QStringList offered()
{
    return {QStringLiteral("en"), QStringLiteral("it"), QStringLiteral("de")};
}

QString normalized(const QString& code)
{
    const QString c = code.trimmed().toLower();
    return offered().contains(c) ? c : QString();
}

bool install(const QString& code)
{
    const QString c = normalized(code);
    // A non-blank code that is not offered returns false before anything is removed, so the
    // translations already installed stay in effect.
    if (!code.trimmed().isEmpty() && c.isEmpty())
        return false;
    removeInstalled();
    if (c.isEmpty() || c == QLatin1String("en"))
        return true;
    own = new QTranslator;
    // If the program's own translation fails to load, the earlier ones are already gone, so the
    // program is left speaking English.
    if (!own->load(QStringLiteral(":/i18n/tavelin_") + c)) {
        delete own;
        own = nullptr;
        return false;
    }
    QCoreApplication::installTranslator(own);
    // Qt's own texts: built in where the build found Debian's, else from Qt's
    // installation (none on Windows).
    qt = new QTranslator;
    // Tries the copy built into the resources first, then Qt's installation folder. If neither
    // loads, qtFound stays false.
    qtFound = qt->load(QStringLiteral(":/i18n/qtbase_") + c) ||
              qt->load(QStringLiteral("qtbase_") + c, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (qtFound) {
        QCoreApplication::installTranslator(qt);
    } else {
        delete qt;
        qt = nullptr;
    }
    return true;
}

bool qtTranslationInstalled()
{
    return qtFound;
}

}  // namespace language
