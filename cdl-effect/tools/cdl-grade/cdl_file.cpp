/*
 * Reads one colour correction out of an ASC CDL XML file and writes one back as XML. readCdlFile
 * loads a regular file of limited size and hands its text to parseCdl, which collects the
 * corrections, picks one by id or index, reads its numbers and then gathers warnings. Every
 * parsing step reports through a shared Reporter, which sets the error text with its position and
 * returns false, so the first fault ends the work. The caller's result is set only after all steps
 * succeed. XML nodes and the string views taken from them point into the parsed document and must
 * not outlive it.
 */
#include "cdl_file.h"

#include "file_descriptor.h"
#include "grade_domain.h"
#include "message_text.h"

#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace velmora::cdlgrade {

namespace {

// A message names this many ids or unknown elements at most, and counts the rest: a list of thousands
// of shots would bury the message.
constexpr std::size_t kMostNamed = 20;

// Element name without its namespace prefix ("cdl:Slope" is "Slope").
std::string_view localName(const pugi::xml_node& node) {
    // The result is a view into the document's own memory. A name without a colon is returned
    // whole.
    std::string_view name = node.name();
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
        if (name == n) {
            return true;
        }
    }
    return false;
}

// Direct child elements only, in document order, compared without their namespace prefix. Text and
// comments are skipped.
std::vector<pugi::xml_node> children(const pugi::xml_node& parent, std::initializer_list<std::string_view> names) {
    std::vector<pugi::xml_node> found;
    for (pugi::xml_node child : parent.children()) {
        if (child.type() == pugi::node_element && isOneOf(localName(child), names)) {
            found.push_back(child);
        }
    }
    return found;
}

// Returns the first match. Without one the result is a null node, which tests as false and whose
// attributes and text read as empty.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
    const auto found = children(parent, {name});
    return found.empty() ? pugi::xml_node() : found.front();
}

// Turns a place in the text into a message. It keeps a view of the text, a reference to the name
// and the caller's error pointer, so all three must outlive it.
class Reporter {
public:
    Reporter(std::string_view text, const std::string& name, std::string* error)
        : text_(text), name_(name), error_(error) {}

    // "name:line:column"; just the name when the offset is not known. A file of many faults or unknown
    // elements is placed by one index of its lines, not by counting from its start each time.
    std::string where(std::ptrdiff_t offset) const {
        // An offset equal to the text's size is allowed, since a parse error may lie at the very
        // end.
        if (offset < 0 || static_cast<std::size_t>(offset) > text_.size()) {
            return name_;
        }
        // The index is built at the first position asked for, so a file without faults or warnings
        // never pays for it. It is mutable because where() is const.
        if (lineStarts_.empty()) {
            lineStarts_.push_back(0);
            for (std::size_t i = 0; i < text_.size(); ++i) {
                if (text_[i] == '\n') {
                    lineStarts_.push_back(i + 1);
                }
            }
        }
        const auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), static_cast<std::size_t>(offset));
        const std::size_t line = static_cast<std::size_t>(after - lineStarts_.begin());
        const std::size_t column = static_cast<std::size_t>(offset) - *(after - 1) + 1;
        return name_ + ":" + std::to_string(line) + ":" + std::to_string(column);
    }
    // pugixml places an element at its name; the position shown is that of its '<'.
    std::string where(const pugi::xml_node& node) const {
        // offset_debug is -1 when the position is unknown; the step back is then skipped and
        // where() gives the name alone.
        std::ptrdiff_t offset = node.offset_debug();
        if (offset > 0 && static_cast<std::size_t>(offset) <= text_.size() && text_[offset - 1] == '<') {
            --offset;
        }
        return where(offset);
    }
    // Place is an offset or a node. The result is always false, so that a caller can report and
    // fail in one return statement.
    template <typename Place> bool at(const Place& place, const std::string& message) const {
        *error_ = where(place) + ": " + message;
        return false;
    }
    // An offset of -1 counts as unknown, so the message carries the file's name without a
    // position.
    bool plain(const std::string& message) const { return at(std::ptrdiff_t(-1), message); }

private:
    std::string_view text_;
    const std::string& name_;
    std::string* error_;
    mutable std::vector<std::size_t> lineStarts_;
};

// The numbers of element `name` under `parent` into out[0..count).
bool readNumbers(const Reporter& report, const pugi::xml_node& parent, std::string_view name, std::size_t count,
                 double* out) {
    // Only the first element of this name is read. On a bad number the earlier ones are already in
    // out, so callers pass a correction that they drop on failure.
    const pugi::xml_node node = child(parent, name);
    if (!node) {
        return report.at(parent, std::string(localName(parent)) + " has no " + std::string(name));
    }
    // Splitting at any white space accepts numbers spread over several lines.
    std::istringstream words(node.child_value());
    std::vector<std::string> tokens;
    for (std::string word; words >> word;) {
        tokens.push_back(word);
    }
    if (tokens.empty()) {
        return report.at(node, std::string(name) + " holds no numbers");
    }
    if (tokens.size() != count) {
        return report.at(node, std::string(name) + " needs " + std::to_string(count) +
                                   (count == 1 ? " number" : " numbers") + ", found " +
                                   std::to_string(tokens.size()));
    }
    // parseNumber gets the whole token and an empty result stops the reading, so the message can
    // quote the word as it stands in the file.
    for (std::size_t k = 0; k < count; ++k) {
        const auto v = parseNumber(tokens[k]);
        if (!v) {
            return report.at(node, "bad number '" + tokens[k] + "' in " + std::string(name));
        }
        out[k] = *v;
    }
    return true;
}

// Names the elements under `node` that the ASC CDL does not have there, and those under its nodes; past
// kMostNamed they are counted in *more.
void warnUnknown(const Reporter& report, const pugi::xml_node& node, std::vector<std::string>* warnings,
                 std::size_t* more) {
    // The kind of the node decides which children are known. Anything that is neither a SOPNode
    // nor a saturation node is treated as a ColorCorrection.
    const std::string_view kind = localName(node);
    const bool sop = kind == "SOPNode", sat = kind == "SatNode" || kind == "SATNode";
    const auto known = [&](std::string_view name) {
        return sop   ? isOneOf(name, {"Slope", "Offset", "Power", "Description"})
               : sat ? isOneOf(name, {"Saturation", "Description"})
                     : isOneOf(name, {"SOPNode", "SatNode", "SATNode", "Description", "InputDescription",
                                      "ViewingDescription"});
    };
    for (pugi::xml_node c : node.children()) {
        if (c.type() != pugi::node_element) {
            continue;
        }
        if (!known(localName(c))) {
            // The limit is compared with the size of the whole list, so the caller must pass one
            // that starts empty; older warnings in it would use up the places.
            if (warnings->size() < kMostNamed) {
                warnings->push_back(report.where(c) + ": unknown element " + std::string(c.name()) + " in " +
                                    std::string(kind) + " is ignored");
            } else {
                ++*more;
            }
        } else if (kind == "ColorCorrection" && isOneOf(localName(c), {"SOPNode", "SatNode", "SATNode"})) {
            // Recursion goes one level deep at most, because it starts only from a ColorCorrection
            // and enters only its SOP and saturation nodes.
            warnUnknown(report, c, warnings, more);
        }
    }
}

// Both nodes are optional, and a missing one leaves the defaults of CdlCorrection. A SOPNode that
// is present must hold all of Slope, Offset and Power.
bool readCorrection(const Reporter& report, const pugi::xml_node& cc, CdlCorrection* out) {
    CdlCorrection correction;
    correction.id = cc.attribute("id").value();
    const auto sops = children(cc, {"SOPNode"});
    // SATNode is the spelling of some older writers.
    const auto sats = children(cc, {"SatNode", "SATNode"});
    // The saturation list holds both spellings, so one SatNode and one SATNode together also count
    // as a second node.
    for (const auto* nodes : {&sops, &sats}) {
        if (nodes->size() > 1) {
            return report.at((*nodes)[1], "a second " + std::string(localName((*nodes)[1])) +
                                              " in the correction; it holds one at most");
        }
    }
    if (!sops.empty() && (!readNumbers(report, sops[0], "Slope", 3, correction.values.slope.data()) ||
                          !readNumbers(report, sops[0], "Offset", 3, correction.values.offset.data()) ||
                          !readNumbers(report, sops[0], "Power", 3, correction.values.power.data()))) {
        return false;
    }
    if (!sats.empty() && !readNumbers(report, sats[0], "Saturation", 1, &correction.values.saturation)) {
        return false;
    }
    std::string fault;
    // The range check needs the complete set of values, so its fault is placed at the correction
    // and not at a single number.
    if (!checkGrade(correction.values, &fault)) {
        return report.at(cc, fault);
    }
    *out = std::move(correction);
    return true;
}

// With 25 corrections this gives the first 20 ids and " and 5 more". A correction without an id
// still takes a place in the list.
std::string idList(const std::vector<pugi::xml_node>& corrections) {
    std::string ids;
    for (std::size_t i = 0; i < corrections.size() && i < kMostNamed; ++i) {
        const std::string id = corrections[i].attribute("id").value();
        ids += (ids.empty() ? "" : ", ") + (id.empty() ? std::string("(no id)") : id);
    }
    if (corrections.size() > kMostNamed) {
        ids += " and " + std::to_string(corrections.size() - kMostNamed) + " more";
    }
    return ids;
}

// The corrections of the document in file order, or false with the reason.
bool collectCorrections(const Reporter& report, const pugi::xml_node& root, std::vector<pugi::xml_node>* out) {
    // The root element decides where corrections are looked for: the root itself, its children, or
    // the children of each ColorDecision. References are collected apart and only checked; they
    // add no correction, so they do not shift the indexes.
    const std::string_view kind = localName(root);
    std::vector<pugi::xml_node>& corrections = *out;
    std::vector<pugi::xml_node> refs;
    if (kind == "ColorCorrection") {
        corrections.push_back(root);
    } else if (kind == "ColorCorrectionCollection") {
        corrections = children(root, {"ColorCorrection"});
    } else if (kind == "ColorDecisionList") {
        for (const pugi::xml_node& decision : children(root, {"ColorDecision"})) {
            for (const pugi::xml_node& cc : children(decision, {"ColorCorrection"})) {
                corrections.push_back(cc);
            }
            for (const pugi::xml_node& ref : children(decision, {"ColorCorrectionRef"})) {
                refs.push_back(ref);
            }
        }
    } else {
        return report.at(root, "not an ASC CDL file: the root element is <" + std::string(root.name()) +
                                   ">, not ColorCorrection, ColorCorrectionCollection or ColorDecisionList");
    }
    // The map points into the corrections vector and the document, so the vector must be complete
    // before this loop and may not grow during it.
    std::unordered_map<std::string_view, const pugi::xml_node*> byId;
    for (const pugi::xml_node& cc : corrections) {
        const std::string_view id = cc.attribute("id").value();
        // Ids are optional: several corrections without one are no duplicates and can still be
        // chosen by index.
        if (id.empty()) {
            continue;
        }
        // emplace leaves an existing entry alone, so on a duplicate it returns the first
        // correction, whose position goes into the message.
        const auto [first, fresh] = byId.emplace(id, &cc);
        if (!fresh) {
            return report.at(cc, "a second correction with the id '" + std::string(id) + "' (the first is at " +
                                     report.where(*first->second) + "); ids must be unique");
        }
    }
    // A reference names a correction elsewhere in the list; one that points outside it cannot be
    // resolved from this file alone.
    for (const pugi::xml_node& ref : refs) {
        const std::string_view target = ref.attribute("ref").value();
        // Empty ids are not in the map, so a reference without a ref attribute fails here as well.
        if (byId.count(target) == 0) {
            return report.at(ref, "ColorCorrectionRef '" + std::string(target) + "' names no correction in this file");
        }
    }
    return true;
}

// The correction `id` names: by id, or by index from 0 when no correction has that id.
bool chooseCorrection(const Reporter& report, const pugi::xml_node& root,
                      const std::vector<pugi::xml_node>& corrections, const std::string& id, pugi::xml_node* chosen) {
    if (corrections.empty()) {
        return report.at(root, "holds no ColorCorrection");
    }
    // Without an id the choice is made only when there is a single correction; otherwise the user
    // is told what to choose from.
    if (id.empty()) {
        if (corrections.size() == 1) {
            *chosen = corrections.front();
            return true;
        }
        return report.plain("holds " + std::to_string(corrections.size()) +
                            " corrections; choose one with --id (ids: " + idList(corrections) +
                            "), or by its index from 0");
    }
    // Ids are tried before indexes: in a file where some correction has the id "2", asking for "2"
    // gives that one and not the third in the file.
    for (const auto& cc : corrections) {
        if (id == cc.attribute("id").value()) {
            *chosen = cc;
            return true;
        }
    }
    const auto index = parseInteger<std::size_t>(id);
    if (index && *index < corrections.size()) {
        *chosen = corrections[*index];
        return true;
    }
    const std::string ids = " (ids: " + idList(corrections) + ")";
    // A number past the end could have been meant as an id or as an index, so the message denies
    // both.
    if (index) {
        return report.plain("no correction with id '" + id + "', nor at index " + id + ": the file holds " +
                            std::to_string(corrections.size()) + ", from index 0" + ids);
    }
    return report.plain("no correction with id '" + id + "'" + ids);
}

// Rounds up, so one byte over 1 MiB reads as 2 MiB and a file just over the limit is not shown
// with the limit's own size.
std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

} // namespace

// The document is declared before the nodes that point into it, and the text must stay valid for
// the whole call because positions are counted in it. warnings may be null.
bool parseCdl(std::string_view text, const std::string& name, const std::string& id, CdlCorrection* out,
              std::string* error, std::vector<std::string>* warnings) {
    const Reporter report(text, name, error);
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    if (!parsed) {
        return report.at(parsed.offset, std::string("not well-formed XML: ") + parsed.description());
    }
    const pugi::xml_node root = doc.document_element();
    std::vector<pugi::xml_node> corrections;
    pugi::xml_node chosen;
    CdlCorrection correction;
    // The order matters: ids are checked for the whole file before one is chosen, so a duplicate
    // elsewhere fails even when the wanted correction is sound. Only the chosen correction has its
    // numbers read.
    if (!collectCorrections(report, root, &corrections) || !chooseCorrection(report, root, corrections, id, &chosen) ||
        !readCorrection(report, chosen, &correction)) {
        return false;
    }
    if (warnings) {
        // A list of its own lets warnUnknown count from zero when the caller's list already holds
        // warnings from other files.
        std::vector<std::string> named;
        std::size_t more = 0;
        warnUnknown(report, chosen, &named, &more);
        if (more > 0) {
            named.push_back(name + ": " + std::to_string(more) + " more unknown elements are ignored");
        }
        // Warnings are handed over only after the correction was read, so a failed parse adds
        // none.
        warnings->insert(warnings->end(), named.begin(), named.end());
    }
    *out = std::move(correction);
    return true;
}

bool readCdlFile(const std::string& path, const std::string& id, CdlCorrection* out, std::string* error,
                 std::vector<std::string>* warnings) {
    // Not blocking on a FIFO or a device; what the name is gets checked on the open file itself.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    // If open fails, fstat is not called, so errno still holds the reason from open.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        *error = path + ": a folder, not an ASC CDL file";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = path + ": not a regular file, as an ASC CDL file is";
        return false;
    }
    const auto tooLarge = [&](std::uint64_t bytes) {
        *error = path + ": " + mebibytes(bytes) + " is more than an ASC CDL file holds (at most " +
                 mebibytes(kMaxCdlFileBytes) + ")";
        return false;
    };
    // The size is known before anything is read, so a file that is too large is refused without
    // allocating the buffer.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxCdlFileBytes) {
        return tooLarge(info.st_size);
    }
    // The file may grow while it is read: never more than the limit is taken.
    std::string text(kMaxCdlFileBytes + 1, '\0');
    // The buffer has one byte more than the limit. If that byte gets filled the file is too large,
    // so growth during the read is noticed instead of being cut off silently.
    std::size_t size = 0;
    while (size < text.size()) {
        // read may return less than was asked for, so the loop goes on from size until the end of
        // the file or a full buffer.
        const ssize_t got = ::read(file.get(), text.data() + size, text.size() - size);
        // A signal that interrupts the read is no fault of the file; the same read is tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *error = path + ": cannot read the file: " + std::strerror(errno);
            return false;
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    if (size > kMaxCdlFileBytes) {
        return tooLarge(size);
    }
    // Drops the unused zero bytes, which would otherwise reach the XML parser as part of the text.
    text.resize(size);
    return parseCdl(text, path, id, out, error, warnings);
}

// Walks the id by UTF-8 characters and stops at the first one that XML cannot hold. An empty id
// passes.
bool checkCorrectionId(const std::string& id, std::string* why) {
    for (std::size_t at = 0; at < id.size();) {
        const Utf8Character c = utf8CharacterAt(id, at);
        std::string fault;
        // A length of 0 marks an invalid byte. It has to end the loop by way of the fault, since
        // adding 0 to the position would never move on.
        if (c.length == 0) {
            fault = "a byte that is not UTF-8";
        } else if (isControlCharacter(c.code) || c.code == 0xfffe || c.code == 0xffff) {
            char code[8];
            // Each code that gets here has at most four hex digits, so "U+FFFE" with its closing
            // zero takes 7 of the 8 bytes.
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c.code));
            fault = std::string(isControlCharacter(c.code) ? "the control character " : "the non-character ") + code;
        }
        if (!fault.empty()) {
            *why = "the id '" + printable(id) + "' holds " + fault + ", which an XML file cannot hold";
            return false;
        }
        at += c.length;
    }
    return true;
}

// Writes a document whose root is a single ColorCorrection, one of the forms that parseCdl
// accepts. All values are written, also those that equal a default, so the file does not depend on
// a reader's defaults.
std::string formatColorCorrection(const CdlCorrection& correction) {
    pugi::xml_document doc;
    // Without a declaration node pugixml adds a default one that names no encoding.
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node cc = doc.append_child("ColorCorrection");
    cc.append_attribute("xmlns") = "urn:ASC:CDL:v1.01";
    // An empty id is left out, which reads back the same: a missing attribute gives an empty
    // string.
    if (!correction.id.empty()) {
        cc.append_attribute("id") = correction.id.c_str();
    }
    const GradeParams& v = correction.values;
    auto triple = [](const std::array<double, 3>& t) {
        return formatNumber(t[0]) + " " + formatNumber(t[1]) + " " + formatNumber(t[2]);
    };
    pugi::xml_node sop = cc.append_child("SOPNode");
    // pugixml copies the text it is given, so the temporary string may end with the statement.
    sop.append_child("Slope").text() = triple(v.slope).c_str();
    sop.append_child("Offset").text() = triple(v.offset).c_str();
    sop.append_child("Power").text() = triple(v.power).c_str();
    cc.append_child("SatNode").append_child("Saturation").text() = formatNumber(v.saturation).c_str();
    std::ostringstream text;
    // Children are indented by two spaces, and the encoding written matches the one declared
    // above.
    doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    return text.str();
}

} // namespace velmora::cdlgrade
