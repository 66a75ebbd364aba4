// XML for the workbook layer, over expat: a streaming reader with namespaces,
// and a patcher that copies a document's markup byte for byte except where it
// is told to change it. Documents with a DOCTYPE are refused: no workbook
// part has one, and refusing them leaves no room for entity tricks.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <expat.h>

namespace sheetio::wb {

// Element and attribute names of the reader come as "namespace\x01local", or
// just "local" outside any namespace.
class XmlReader {
public:
    XmlReader();
    virtual ~XmlReader();
    XmlReader(const XmlReader &) = delete;
    XmlReader &operator=(const XmlReader &) = delete;

    // Feeds a piece of the document; false once the document is bad or a
    // handler gave up.
    bool feed(const char *data, size_t size, bool last);
    bool ok() const { return !failed_; }
    // Why the document was given up: where its markup broke, or what a
    // handler found.
    const std::string &why() const { return why_; }

protected:
    virtual void start(std::string_view ns, std::string_view local, const char **atts) = 0;
    virtual void end(std::string_view ns, std::string_view local) = 0;
    virtual void text(std::string_view) {}
    void fail(std::string why);
    // An attribute by its local name (any namespace, or none); null when absent.
    static const char *attr(const char **atts, std::string_view local);
    // An attribute by its local name whose namespace ends with `ns_tail`, and
    // that namespace.
    static const char *attr_ns(const char **atts, std::string_view local, std::string_view ns_tail,
                               std::string *ns = nullptr);

private:
    static void on_start(void *self, const XML_Char *name, const XML_Char **atts);
    static void on_end(void *self, const XML_Char *name);
    static void on_text(void *self, const XML_Char *s, int len);
    static void on_doctype(void *self, const XML_Char *, const XML_Char *, const XML_Char *, int);
    void parse(const char *data, int size, bool final);
    XML_Parser parser_;
    bool failed_ = false;
    std::string why_;
};

// An attribute by its name as written; null when absent.
const char *find_attr(const char **atts, std::string_view qname);

// Names split at the reader's separator.
std::pair<std::string_view, std::string_view> split_name(std::string_view name);

// Text escaped for element content or attribute values. Characters that XML
// cannot hold, and the text "_x" where it would read as such an escape, are
// written in the file format's "_xHHHH_" form when `xstring` is set.
std::string xml_escape(std::string_view text, bool attribute, bool xstring);
// Undoes the "_xHHHH_" form of stored texts.
std::string xstring_unescape(std::string_view text);

// Copies a UTF-8 document through, applying the changes its hooks ask for.
// Names here are the qualified names as written ("x:row"), without namespace
// processing, so that new markup can use the document's own prefixes.
class XmlPatcher {
public:
    virtual ~XmlPatcher() = default;
    // False when the document is bad, not UTF-8, or a hook gave up.
    bool run(const std::string &in, std::string &out);

protected:
    virtual void on_start(const char *qname, const char **atts) = 0;
    // Not called for an empty tag: a hook deals with one at its start.
    virtual void on_end(const char *qname) = 0;

    // What a hook may do with the current tag; nothing means copy it.
    bool empty_tag() const;                  // the start tag closes itself ("<x/>")
    void insert(std::string_view text);      // new markup before the current tag
    std::string &insert_point();             // the output, for markup appended in place before the current tag
    void replace_tag(std::string_view text); // the current tag's markup replaced
    void drop_element();                     // from on_start: the element and all it holds
    size_t keep_tag();                       // the current tag copied now; the output's size after it
    void fail() { failed_ = true; XML_StopParser(parser_, XML_FALSE); }
    int depth() const { return depth_; }

    static std::string_view local_name(std::string_view qname);
    // "x:" for "x:row", "" for "row".
    static std::string_view prefix_of(std::string_view qname);
    static const char *attr(const char **atts, std::string_view qname);
    // A start tag from the given attributes, leaving out those named in
    // `drop` and adding `extra` at the end.
    static std::string start_tag(std::string_view qname, const char **atts, const std::vector<std::string_view> &drop,
                                 const std::vector<std::pair<std::string, std::string>> &extra, bool empty);

private:
    static void handle_start(void *self, const XML_Char *name, const XML_Char **atts);
    static void handle_end(void *self, const XML_Char *name);
    static void handle_decl(void *self, const XML_Char *version, const XML_Char *encoding, int standalone);
    static void handle_doctype(void *self, const XML_Char *, const XML_Char *, const XML_Char *, int);
    void copy_to(size_t at);
    size_t current() const;
    size_t current_end() const;

    XML_Parser parser_ = nullptr;
    const std::string *in_ = nullptr;
    std::string *out_ = nullptr;
    size_t pos_ = 0;
    int depth_ = 0;
    int dropping_ = 0;     // depth of the element being dropped, 0 when none
    int empty_depth_ = 0;  // depth of the empty tag just started, 0 when none
    bool failed_ = false;
};

}  // namespace sheetio::wb
