#include "ProgramIcon.h"

#include "ProgramIconImages.h"

#include <QImage>
#include <QPixmap>

QIcon programIcon()
{
    // Compiled in: reading image files would first load every image plugin.
    QIcon icon;
    for (const char* const* image : ProgramIconImages)
        icon.addPixmap(QPixmap::fromImage(QImage(image)));
    return icon;
}
