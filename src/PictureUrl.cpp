/*
 * Joins the build's host literal into the address at compile time.
 */
#include "PictureUrl.h"

const char16_t* PictureUrl = u"http://" TALLOVEX_PICTURE_HOST u"/Bilder/anzeige.gif";
