// The scene's two translation commands from the front end: setCurrentLanguage and
// setTranslationDictionary. Both take the whole command text (wide, one character per
// byte, so UTF-8 passes through byte by byte).
#pragma once

#include "app/Translations.h"

#include <string>
#include <string_view>

namespace vl {

// The option "language", narrowed to UTF-8, chooses the language.
bool SetCurrentLanguageFromCommand(const std::wstring& command);
// The option "dictionary" is parsed as JSON and installed: see ParseTranslationDictionaries.
void SetTranslationDictionariesFromCommand(const std::wstring& command);

// An object of objects: each member of the top-level object is a namespace, each member
// of a namespace maps a source text to its translation. A translation that is not a
// string becomes the empty text, a namespace that is not an object is empty, and a
// top-level value that is not an object gives no namespaces. Of repeated names the last
// one counts. Unparsable text logs its ERROR line and gives false with no namespaces.
// Any depth and size is parsed without recursion.
bool ParseTranslationDictionaries(std::string_view json, TranslationDictionaries& out);

} // namespace vl
