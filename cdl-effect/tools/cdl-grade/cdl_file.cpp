#include "cdl_file.h"

#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::cdlgrade {

namespace {

// Element name without its namespace prefix ("cdl:Slope" is "Slope").
std::string_view localName(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::vector<pugi::xml_node> children(const pugi::xml_node& parent, std::string_view name) {
    std::vector<pugi::xml_node> found;
    for (pugi::xml_node child : parent.children()) {
        if (child.type() == pugi::node_element && localName(child) == name) {
            found.push_back(child);
        }
    }
    return found;
}

pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
    const auto found = children(parent, name);
    return found.empty() ? pugi::xml_node() : found.front();
}

class Reporter {
public:
    Reporter(std::string_view text, const std::string& name, std::string* error)
        : text_(text), name_(name), error_(error) {}

    bool at(std::ptrdiff_t offset, const std::string& message) const {
        std::string where = name_;
        if (offset >= 0 && static_cast<std::size_t>(offset) <= text_.size()) {
            int line = 1, column = 1;
            for (std::size_t i = 0; i < static_cast<std::size_t>(offset); ++i) {
                if (text_[i] == '\n') {
                    ++line;
                    column = 1;
                } else {
                    ++column;
                }
            }
            where += ":" + std::to_string(line) + ":" + std::to_string(column);
        }
        *error_ = where + ": " + message;
        return false;
    }
    // pugixml places an element at its name; the position shown is that of its '<'.
    bool at(const pugi::xml_node& node, const std::string& message) const {
        std::ptrdiff_t offset = node.offset_debug();
        if (offset > 0 && static_cast<std::size_t>(offset) <= text_.size() && text_[offset - 1] == '<') {
            --offset;
        }
        return at(offset, message);
    }
    bool plain(const std::string& message) const { return at(-1, message); }

private:
    std::string_view text_;
    const std::string& name_;
    std::string* error_;
};

bool parseDouble(std::string_view token, double* value) {
    if (!token.empty() && token.front() == '+') {
        token.remove_prefix(1);
    }
    if (token.empty() || token.front() == '+' || (token.front() == '-' && token.size() == 1)) {
        return false;
    }
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), *value);
    return ec == std::errc() && end == token.data() + token.size() && std::isfinite(*value);
}

// The numbers of element `name` under `parent` into out[0..count).
bool readNumbers(const Reporter& report, const pugi::xml_node& parent, std::string_view name, std::size_t count,
                 double* out) {
    const pugi::xml_node node = child(parent, name);
    if (!node) {
        return report.at(parent, std::string(localName(parent)) + " has no " + std::string(name));
    }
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
    for (std::size_t k = 0; k < count; ++k) {
        if (!parseDouble(tokens[k], &out[k])) {
            return report.at(node, "bad number '" + tokens[k] + "' in " + std::string(name));
        }
    }
    return true;
}

bool readCorrection(const Reporter& report, const pugi::xml_node& cc, CdlCorrection* out) {
    CdlCorrection correction;
    correction.id = cc.attribute("id").value();
    if (const pugi::xml_node sop = child(cc, "SOPNode")) {
        if (!readNumbers(report, sop, "Slope", 3, correction.values.slope.data()) ||
            !readNumbers(report, sop, "Offset", 3, correction.values.offset.data()) ||
            !readNumbers(report, sop, "Power", 3, correction.values.power.data())) {
            return false;
        }
    }
    pugi::xml_node sat = child(cc, "SatNode");
    if (!sat) {
        sat = child(cc, "SATNode"); // the spelling of some older writers
    }
    if (sat && !readNumbers(report, sat, "Saturation", 1, &correction.values.saturation)) {
        return false;
    }
    *out = std::move(correction);
    return true;
}

std::string idList(const std::vector<pugi::xml_node>& corrections) {
    std::string ids;
    for (const auto& cc : corrections) {
        const std::string id = cc.attribute("id").value();
        ids += (ids.empty() ? "" : ", ") + (id.empty() ? std::string("(no id)") : id);
    }
    return ids;
}

std::string formatNumber(double v) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    return ec == std::errc() ? std::string(text, end) : std::to_string(v);
}

} // namespace

bool parseCdl(std::string_view text, const std::string& name, const std::string& id, CdlCorrection* out,
              std::string* error) {
    const Reporter report(text, name, error);
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    if (!parsed) {
        return report.at(parsed.offset, std::string("not well-formed XML: ") + parsed.description());
    }
    const pugi::xml_node root = doc.document_element();
    const std::string_view kind = localName(root);
    std::vector<pugi::xml_node> corrections;
    if (kind == "ColorCorrection") {
        corrections.push_back(root);
    } else if (kind == "ColorCorrectionCollection") {
        corrections = children(root, "ColorCorrection");
    } else if (kind == "ColorDecisionList") {
        std::vector<pugi::xml_node> refs;
        for (const pugi::xml_node& decision : children(root, "ColorDecision")) {
            for (const pugi::xml_node& cc : children(decision, "ColorCorrection")) {
                corrections.push_back(cc);
            }
            for (const pugi::xml_node& ref : children(decision, "ColorCorrectionRef")) {
                refs.push_back(ref);
            }
        }
        // A reference names a correction elsewhere in the list; one that points outside it cannot be
        // resolved from this file alone.
        for (const pugi::xml_node& ref : refs) {
            const std::string target = ref.attribute("ref").value();
            bool known = false;
            for (const auto& cc : corrections) {
                known = known || target == cc.attribute("id").value();
            }
            if (!known) {
                return report.at(ref, "ColorCorrectionRef '" + target + "' names no correction in this file");
            }
        }
    } else {
        return report.at(root, "not an ASC CDL file: the root element is <" + std::string(root.name()) +
                                   ">, not ColorCorrection, ColorCorrectionCollection or ColorDecisionList");
    }

    pugi::xml_node chosen;
    if (!id.empty()) {
        for (const auto& cc : corrections) {
            if (id == cc.attribute("id").value()) {
                chosen = cc;
                break;
            }
        }
        if (!chosen) {
            return report.plain("no correction with id '" + id + "'" +
                                (corrections.empty() ? std::string() : " (ids: " + idList(corrections) + ")"));
        }
    } else if (corrections.size() == 1) {
        chosen = corrections.front();
    } else if (corrections.empty()) {
        return report.at(root, "holds no ColorCorrection");
    } else {
        return report.plain("holds " + std::to_string(corrections.size()) +
                            " corrections; choose one with --id (ids: " + idList(corrections) + ")");
    }
    CdlCorrection correction;
    if (!readCorrection(report, chosen, &correction)) {
        return false;
    }
    std::string range;
    if (!fitsFloatKernel(correction.values, &range)) {
        return report.at(chosen, range);
    }
    *out = std::move(correction);
    return true;
}

bool readCdlFile(const std::string& path, const std::string& id, CdlCorrection* out, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        *error = path + ": cannot read the file";
        return false;
    }
    return parseCdl(text.str(), path, id, out, error);
}

std::string formatColorCorrection(const CdlCorrection& correction) {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node cc = doc.append_child("ColorCorrection");
    cc.append_attribute("xmlns") = "urn:ASC:CDL:v1.01";
    if (!correction.id.empty()) {
        cc.append_attribute("id") = correction.id.c_str();
    }
    const GradeParams& v = correction.values;
    auto triple = [](const std::array<double, 3>& t) {
        return formatNumber(t[0]) + " " + formatNumber(t[1]) + " " + formatNumber(t[2]);
    };
    pugi::xml_node sop = cc.append_child("SOPNode");
    sop.append_child("Slope").text() = triple(v.slope).c_str();
    sop.append_child("Offset").text() = triple(v.offset).c_str();
    sop.append_child("Power").text() = triple(v.power).c_str();
    cc.append_child("SatNode").append_child("Saturation").text() = formatNumber(v.saturation).c_str();
    std::ostringstream text;
    doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    return text.str();
}

bool fitsFloatKernel(const GradeParams& values, std::string* error) {
    struct Group {
        const char* name;
        const double* v;
        std::size_t n;
    };
    const Group groups[] = {{"slope", values.slope.data(), 3},
                            {"offset", values.offset.data(), 3},
                            {"power", values.power.data(), 3},
                            {"saturation", &values.saturation, 1}};
    for (const Group& g : groups) {
        for (std::size_t k = 0; k < g.n; ++k) {
            if (!std::isfinite(static_cast<float>(g.v[k]))) {
                *error = std::string(g.name) + " " + formatNumber(g.v[k]) +
                         " is beyond the single-precision range the kernel computes in";
                return false;
            }
        }
    }
    return true;
}

} // namespace velmora::cdlgrade
