#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

// Cache, configuration and data folders in a temporary folder for the whole
// test program and the processes it starts, so nothing lands in the real
// home. Made before the application object.
class PrivateXdgHome {
public:
    PrivateXdgHome()
    {
        if (!m_home.isValid())
            qFatal("no temporary folder for the test's home");
        for (const char* variable : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            const QString folder = m_home.filePath(QString::fromLatin1(variable));
            QDir().mkpath(folder);
            qputenv(variable, QFile::encodeName(folder));
        }
    }

private:
    QTemporaryDir m_home;
};
