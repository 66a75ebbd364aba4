// The expat reader and patcher of the workbook layer.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "sheetio/wb/xml.h"

namespace sheetio::wb {

namespace {

// Puts expat behind two classes and holds the escaping for text and attributes. XmlReader::feed
// pushes pieces of a document through parse; expat calls static handlers that recover the object
// from the user data, split the names and pass them to a subclass, and the first failure sticks in
// failed_. XmlPatcher::run parses a whole string at once while pos_ marks how much of the input
// has been dealt with. Hooks copy the input up to the current tag, then add, replace or skip
// markup, and run appends the rest.
constexpr char NS_SEP = '\x01';

bool is_xml_char(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "_xHHHH_" at text[i]?
bool xescape_at(std::string_view text, size_t i) {
    if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return false;
    for (size_t k = 2; k < 6; ++k)
        if (!is_hex(text[i + k])) return false;
    return true;
}

void append_utf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

// The views point into name and live no longer than it. XML allows no 0x01 in a document, so a
// separator found here was put in by expat.
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
    const size_t at = name.find(NS_SEP);
    if (at == std::string_view::npos) return {{}, name};
    return {name.substr(0, at), name.substr(at + 1)};
}

XmlReader::XmlReader() : parser_(XML_ParserCreateNS(nullptr, NS_SEP)) {
    if (parser_ == nullptr) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, on_start, on_end);
    XML_SetCharacterDataHandler(parser_, on_text);
    XML_SetStartDoctypeDeclHandler(parser_, on_doctype);
}

XmlReader::~XmlReader() { XML_ParserFree(parser_); }

bool XmlReader::feed(const char *data, size_t size, bool last) {
    while (!failed_ && size > 0) {
        const int piece = size > (1u << 20) ? 1 << 20 : int(size);
        parse(data, piece, last && size_t(piece) == size);
        data += piece;
        size -= size_t(piece);
    }
    if (!failed_ && size == 0 && last) parse(data, 0, true);
    return !failed_;
}

void XmlReader::parse(const char *data, int size, bool final) {
    if (XML_Parse(parser_, data, size, final) == XML_STATUS_OK) return;
    // A handler that gave up has said why already.
    if (!failed_) {
        char where[64];
        // Expat counts lines from 1 but columns from 0, hence the + 1 on the column alone.
        std::snprintf(where, sizeof where, "line %lu, column %lu: ",
                      static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_)),
                      static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser_) + 1));
        why_ = where;
        why_ += XML_ErrorString(XML_GetErrorCode(parser_));
    }
    failed_ = true;
}

// Stopping without resume makes the running XML_Parse return an error; parse then finds failed_
// set and leaves why_ alone. The first reason given is the one kept.
void XmlReader::fail(std::string why) {
    if (failed_) return;
    XML_StopParser(parser_, XML_FALSE);
    failed_ = true;
    why_ = std::move(why);
}

const char *XmlReader::attr(const char **atts, std::string_view local) {
    for (; atts[0] != nullptr; atts += 2)
        if (split_name(atts[0]).second == local) return atts[1];
    return nullptr;
}

const char *XmlReader::attr_ns(const char **atts, std::string_view local, std::string_view ns_tail,
                               std::string *ns) {
    for (; atts[0] != nullptr; atts += 2) {
        const auto [n, l] = split_name(atts[0]);
        // The size test keeps the subtraction from wrapping. For "urn:x/main" and the tail "/main"
        // the view starts at 10 - 5 = 5 and matches; an empty tail accepts any namespace, or none.
        if (l == local && n.size() >= ns_tail.size() && n.substr(n.size() - ns_tail.size()) == ns_tail) {
            if (ns != nullptr) *ns = n;
            return atts[1];
        }
    }
    return nullptr;
}

void XmlReader::on_start(void *self, const XML_Char *name, const XML_Char **atts) {
    auto *r = static_cast<XmlReader *>(self);
    // Expat may still deliver some events after XML_StopParser, so each handler that calls a
    // subclass checks this first.
    if (r->failed_) return;
    const auto [ns, local] = split_name(name);
    r->start(ns, local, atts);
}

void XmlReader::on_end(void *self, const XML_Char *name) {
    auto *r = static_cast<XmlReader *>(self);
    if (r->failed_) return;
    const auto [ns, local] = split_name(name);
    r->end(ns, local);
}

void XmlReader::on_text(void *self, const XML_Char *s, int len) {
    auto *r = static_cast<XmlReader *>(self);
    if (!r->failed_) r->text(std::string_view(s, size_t(len)));
}

void XmlReader::on_doctype(void *self, const XML_Char *, const XML_Char *, const XML_Char *, int) {
    static_cast<XmlReader *>(self)->fail("a document type declaration");
}

std::string xml_escape(std::string_view text, bool attribute, bool xstring) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Code points are taken whole so that only real characters are judged.
        uint32_t cp = c;
        size_t n = 1;
        // Only three- and four-byte sequences are decoded, as above ASCII no shorter one can name
        // a character XML forbids. The bytes of a two-byte sequence stay at n == 1 and are copied
        // one at a time by the default case.
        if (c >= 0xF0 && i + 3 < text.size()) {
            cp = ((c & 0x07u) << 18) | ((uint32_t(text[i + 1]) & 0x3F) << 12) | ((uint32_t(text[i + 2]) & 0x3F) << 6) |
                 (uint32_t(text[i + 3]) & 0x3F);
            n = 4;
        } else if (c >= 0xE0 && c < 0xF0 && i + 2 < text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((uint32_t(text[i + 1]) & 0x3F) << 6) | (uint32_t(text[i + 2]) & 0x3F);
            n = 3;
        }
        if (xstring && xescape_at(text, i)) {
            out += "_x005F_";  // the escaped underscore keeps "_xHHHH_" literal
            // Only the underscore is used up, because the closing one may open the next escape.
            // "_x0041_" comes out as "_x005F_x0041_", which xstring_unescape turns back into the
            // original.
            ++i;
            continue;
        }
        if (n == 1) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) out += "&quot;";
                else out += '"';
                break;
            case '\t':
            case '\n':
            case '\r':
                // A parser turns a literal tab or line break in an attribute value into a space; a
                // character reference such as "&#9;" keeps it.
                if (attribute) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "&#%d;", c);
                    out += buffer;
                } else if (c == '\r') {
                    out += "&#13;";  // a bare CR would read back as LF
                } else {
                    out += char(c);
                }
                break;
            default:
                if (c < 0x20) {
                    if (xstring) {
                        char buffer[16];
                        std::snprintf(buffer, sizeof buffer, "_x%04X_", c);
                        out += buffer;
                    }
                    // Without the stored-text form such a character cannot be kept.
                } else {
                    out += char(c);
                }
            }
            ++i;
            continue;
        }
        if (!is_xml_char(cp)) {
            if (xstring) {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "_x%04X_", unsigned(cp & 0xFFFF));
                out += buffer;
            }
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

// Each escape is consumed whole and its result is not looked at again, so "_x005F_x0041_" gives
// "_x0041_" and not "A".
std::string xstring_unescape(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (xescape_at(text, i)) {
            const uint32_t c = uint32_t(std::strtoul(std::string(text.substr(i + 2, 4)).c_str(), nullptr, 16));
            append_utf8(out, c);
            i += 7;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// in and out must be different strings, since out is cleared before in is parsed. After false, out
// may be untouched or hold a partly patched document.
bool XmlPatcher::run(const std::string &in, std::string &out) {
    // Only UTF-8 is copied byte for byte; a UTF-16 part is refused.
    if (in.size() >= 2 && ((in[0] == '\xFE' && in[1] == '\xFF') || (in[0] == '\xFF' && in[1] == '\xFE'))) return false;
    if (in.size() > size_t(INT32_MAX)) return false;
    parser_ = XML_ParserCreate(nullptr);
    if (parser_ == nullptr) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, handle_start, handle_end);
    XML_SetXmlDeclHandler(parser_, handle_decl);
    XML_SetStartDoctypeDeclHandler(parser_, handle_doctype);
    in_ = &in;
    out_ = &out;
    out.clear();
    out.reserve(in.size() + 1024);
    pos_ = 0;
    depth_ = 0;
    dropping_ = 0;
    empty_depth_ = 0;
    failed_ = false;
    // One call takes the whole document, so expat's byte indexes serve as offsets into in. The
    // hooks run inside this call.
    const bool parsed = XML_Parse(parser_, in.data(), int(in.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser_);
    parser_ = nullptr;
    if (!parsed || failed_) return false;
    // What follows the last tag a hook touched is still uncopied. If no hook asked for anything,
    // pos_ is 0 and this copies the whole input.
    out.append(in, pos_, std::string::npos);
    return true;
}

size_t XmlPatcher::current() const { return size_t(XML_GetCurrentByteIndex(parser_)); }

size_t XmlPatcher::current_end() const { return current() + size_t(XML_GetCurrentByteCount(parser_)); }

// out_ holds the finished form of the input before pos_, and pos_ only moves forward. From 10 to
// 25 this appends 15 bytes; a second call at the same tag copies nothing, so repeated inserts keep
// their order.
void XmlPatcher::copy_to(size_t at) {
    if (at > pos_) out_->append(*in_, pos_, at - pos_);
    if (at > pos_) pos_ = at;
}

// Expat reports the same two events for a self-closing tag as for a start and end pair, so the raw
// bytes decide.
bool XmlPatcher::empty_tag() const {
    const size_t b = current(), e = current_end();
    return e >= b + 2 && (*in_)[e - 2] == '/' && (*in_)[e - 1] == '>';
}

void XmlPatcher::insert(std::string_view text) {
    copy_to(current());
    out_->append(text);
}

std::string &XmlPatcher::insert_point() {
    copy_to(current());
    return *out_;
}

// Moving pos_ past the old tag is what removes it. For a start tag only that tag goes: a new
// element name needs the same call from on_end.
void XmlPatcher::replace_tag(std::string_view text) {
    copy_to(current());
    out_->append(text);
    pos_ = current_end();
}

void XmlPatcher::drop_element() {
    copy_to(current());
    if (empty_tag()) {
        pos_ = current_end();
    } else {
        // pos_ stays where it is until handle_end moves it past the matching end tag; no hook runs
        // in between.
        dropping_ = depth_;
    }
}

// With pos_ now past the tag, a later insert from the same hook lands after it instead of before.
size_t XmlPatcher::keep_tag() {
    copy_to(current_end());
    return out_->size();
}

std::string_view XmlPatcher::local_name(std::string_view qname) {
    const size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string_view XmlPatcher::prefix_of(std::string_view qname) {
    const size_t colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon + 1);
}

const char *find_attr(const char **atts, std::string_view qname) {
    for (; atts[0] != nullptr; atts += 2)
        if (qname == atts[0]) return atts[1];
    return nullptr;
}

const char *XmlPatcher::attr(const char **atts, std::string_view qname) { return find_attr(atts, qname); }

// Expat hands over attribute values with their references resolved, so they are escaped again
// here. To change a value, name it in drop and give the new one in extra: in extra alone it would
// stand twice, which XML forbids.
std::string XmlPatcher::start_tag(std::string_view qname, const char **atts, const std::vector<std::string_view> &drop,
                                  const std::vector<std::pair<std::string, std::string>> &extra, bool empty) {
    std::string tag = "<";
    tag += qname;
    for (; atts[0] != nullptr; atts += 2) {
        bool dropped = false;
        for (std::string_view d : drop) dropped = dropped || d == atts[0];
        if (dropped) continue;
        tag += ' ';
        tag += atts[0];
        tag += "=\"";
        tag += xml_escape(atts[1], true, false);
        tag += '"';
    }
    for (const auto &[name, value] : extra) {
        tag += ' ';
        tag += name;
        tag += "=\"";
        tag += xml_escape(value, true, false);
        tag += '"';
    }
    tag += empty ? "/>" : ">";
    return tag;
}

void XmlPatcher::handle_start(void *self, const XML_Char *name, const XML_Char **atts) {
    auto *p = static_cast<XmlPatcher *>(self);
    // Counted even while an element is dropped, since handle_end finds its end tag by depth.
    ++p->depth_;
    if (p->failed_ || p->dropping_ != 0) return;
    // Hooks see an empty tag ("<x/>") at its start only.
    p->empty_depth_ = p->empty_tag() ? p->depth_ : 0;
    p->on_start(name, atts);
}

void XmlPatcher::handle_end(void *self, const XML_Char *name) {
    auto *p = static_cast<XmlPatcher *>(self);
    if (p->failed_) return;
    if (p->dropping_ != 0) {
        // While the element at depth 3 is dropped, a child's end at depth 4 only lowers the count;
        // the end at depth 3 moves pos_ past its tag and lets the hooks run again.
        if (p->depth_ == p->dropping_) {
            p->pos_ = p->current_end();
            p->dropping_ = 0;
        }
        --p->depth_;
        return;
    }
    // An empty tag's end event comes right after its start, at the same depth, and is not passed
    // on. The count goes down after the hook, so depth() is the same at an element's start and
    // end.
    if (p->empty_depth_ != p->depth_) p->on_end(name);
    p->empty_depth_ = 0;
    --p->depth_;
}

void XmlPatcher::handle_decl(void *self, const XML_Char *, const XML_Char *encoding, int) {
    auto *p = static_cast<XmlPatcher *>(self);
    // With no encoding declared, XML's default of UTF-8 holds. Under another one, hooks would get
    // values in UTF-8 while the copied bytes are not.
    if (encoding != nullptr && strcasecmp(encoding, "UTF-8") != 0) p->fail();
}

void XmlPatcher::handle_doctype(void *self, const XML_Char *, const XML_Char *, const XML_Char *, int) {
    static_cast<XmlPatcher *>(self)->fail();
}

}  // namespace sheetio::wb
