#pragma once

// The address of the campaign's progress picture, http://HOST/Bilder/anzeige.gif.
// Its host is fixed when the program is built (TALLOVEX_PICTURE_HOST).
extern const char16_t PictureUrl[];
