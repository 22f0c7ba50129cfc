import QtQuick 2.15
import QtTest 1.2
import Velmora.Cutbridge 1.0

// Expected title data was made outside Qt (Python's zlib and base64 with the same settings).
TestCase {
    name: "TitleFromXml"

    PremiereHelper {
        id: helper
    }

    function test_title_data_matches_data() {
        return [
            { tag: "empty text", xml: "",
              expected: "AQAAAAAAAAACAAAAAAAAAENvbXByZXNzZWRUaXRsZQB4nPv/DwAC/gH+" },
            { tag: "title document", xml: "<Adobe_Root><Name>Title 1</Name></Adobe_Root>",
              expected: "AQAAAAAAAABcAAAAAAAAAENvbXByZXNzZWRUaXRsZQB4nPv/z4bBkSGFIZ8hiSGVIZ4hCMjKZyhhsGOwYfBjSGTIBYraMYQwZALFcoBsBQZDoIw+khyIh90EAHmREVU=" },
            { tag: "text that is not XML", xml: "plain words & <broken",
              expected: "AQAAAAAAAAAsAAAAAAAAAENvbXByZXNzZWRUaXRsZQB4nPv/r4AhhyGRIZMhj0GBoZwhn6GIIYWhGMhWA2IbhiQgP58hmyEVKA8A/oYJhA==" },
            { tag: "characters beyond the BMP", xml: "Caf\u00e9 \uD83C\uDFAC \u6807\u9898",
              expected: "AQAAAAAAAAAWAAAAAAAAAENvbXByZXNzZWRUaXRsZQB4nPv/z5khkSGN4SWDAoPNjTX3FRjYM2bMAABkxwhv" }
        ]
    }

    function test_title_data_matches(row) {
        compare(helper.prmTitleFromXml(row.xml), row.expected)
    }
}
