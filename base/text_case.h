// Upper case of UTF-16 names as Windows' resource lookup and file names apply it, for the
// characters whose mapping is known here. Portable: quillpack names entries with it, and the
// launcher and quillpack's readers judge with it which names of a package would be one file.
#pragma once

// The upper case of `c` (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic, full-width Latin);
// `c` itself for every other character.
char16_t UpcaseUtf16(char16_t c);
// Whether UpcaseUtf16 knows `c`'s case: the scripts above, and scripts without case.
bool HasKnownCase(char16_t c);
