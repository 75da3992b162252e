/*
 * Turns the text of a front-end command into a language choice or a new set of dictionaries. For
 * dictionaries, the option's text goes through nlohmann's SAX parser, whose events CDictionarySax
 * turns directly into map entries by tracking the nesting depth, and the finished set goes to
 * SetTranslationDictionaries. The handler holds a reference and pointers into the output maps, so
 * it must not outlive them.
 */
#include "app/TranslationCommands.h"

#include "log/KXLog.h"
#include "osa/OSAString.h"
#include "osa/URLOptions.h"

#include <nlohmann/json.hpp>

#include <cstddef>

namespace vl {

namespace {

// Builds only the two levels a dictionary set has; anything deeper is stepped over, so
// the page cannot make us build a tree of its choosing.
class CDictionarySax {
public:
    using json = nlohmann::json;

    explicit CDictionarySax(TranslationDictionaries& out) : m_out(out) {}

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(json::number_integer_t) { return scalar(); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(); }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
    bool binary(json::binary_t&) { return scalar(); }
    bool string(json::string_t& value)
    {
        // A string is stored only when a key has just set m_entry; strings inside a namespace that
        // is an array find it null and are dropped.
        if (m_depth == 2 && m_entry)
            *m_entry = std::move(value);
        return scalar();
    }

    bool start_object(size_t) { return open(true); }
    bool start_array(size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // In {"native":{"Play":"X","n":{"a":"b"}}} the key "native" comes at depth 1 and picks the
    // map, "Play" at depth 2 picks the entry, and "a" at depth 3 matches neither branch.
    bool key(json::string_t& name)
    {
        if (m_depth == 1 && m_topIsObject) {
            // A namespace that comes again replaces the earlier one.
            m_namespace = &m_out[name];
            m_namespace->clear();
            m_namespaceIsObject = false;
        } else if (m_depth == 2 && m_namespaceIsObject && m_namespace) {
            m_entry = &(*m_namespace)[name];
            // A repeated name finds its earlier text here, which must not survive if the new value
            // is not a string.
            m_entry->clear();
        }
        return true;
    }

    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& error)
    {
        m_error = error.what();
        return false;
    }

    const std::string& Error() const { return m_error; }

private:
    bool scalar()
    {
        m_entry = nullptr;
        return true;
    }

    bool open(bool object)
    {
        if (m_depth == 0)
            m_topIsObject = object;
        else if (m_depth == 1 && m_topIsObject)
            m_namespaceIsObject = object;
        m_entry = nullptr; // a translation that is an object or array stays empty
        ++m_depth;
        return true;
    }

    bool close()
    {
        --m_depth;
        // Closing from depth 3 to 2 keeps the flag, so later entries of the namespace are still
        // read; closing to depth 1 ends the namespace.
        if (m_depth <= 1)
            m_namespaceIsObject = false;
        return true;
    }

    TranslationDictionaries& m_out;
    size_t m_depth = 0;
    bool m_topIsObject = false;
    bool m_namespaceIsObject = false;
    TranslationDictionary* m_namespace = nullptr; // the namespace being read
    std::string* m_entry = nullptr;              // the translation awaiting its value
    std::string m_error;
};

} // namespace

bool ParseTranslationDictionaries(std::string_view json, TranslationDictionaries& out)
{
    out.clear();
    CDictionarySax sax(out);
    const bool parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &sax);
    if (parsed)
        return true;
    // Namespaces read before the error are already in the map; a partial set must not reach the
    // caller.
    out.clear();
    KXLogLine(LOG_LEVEL_ERROR, "Error parsing translation dictionaries, using an empty one: %s", sax.Error().c_str());
    return false;
}

bool SetCurrentLanguageFromCommand(const std::wstring& command)
{
    return SetLanguage(toString(GetURLOption(command, L"language")));
}

void SetTranslationDictionariesFromCommand(const std::wstring& command)
{
    const std::string text = toString(GetURLOption(command, L"dictionary"));
    KXLogLine(LOG_LEVEL_INFO, "Received new translation dictionaries: %s", text.c_str());
    TranslationDictionaries dictionaries;
    // The result is not needed: after a failure the set is empty, and installing it removes the
    // earlier dictionaries.
    ParseTranslationDictionaries(text, dictionaries);
    SetTranslationDictionaries(dictionaries);
}

} // namespace vl
