#pragma once

// The address of the campaign's progress picture, http://HOST/Bilder/anzeige.gif.
// Its host is fixed when the program is built (TALLOVEX_PICTURE_HOST); the
// program never changes it, while tests and benchmarks point it at their own
// server before the window loads anything.
extern const char16_t* PictureUrl;
