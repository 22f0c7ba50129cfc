import QtQuick 2.15
import QtTest 1.2
import Velmora.Cutbridge 1.0

// Expected title data was made outside Qt (Python's zlib and base64 with the same settings) from the
// title documents these objects give.
TestCase {
    name: "TitleFromJson"

    PremiereHelper {
        id: helper
    }

    readonly property string emptyRoot: "AQAAAAAAAABuAAAAAAAAAENvbXByZXNzZWRUaXRsZQB4nB2LywpAUABEz9pXyN5rY+WRjQ8Qa+WRFPcWkq/HZDXTnDPvk1Jws7HicjGxc7BgMWR4xARESlfEMGgfRQ3zT1saKnxZye8U5KSUciy9Hh21muUkFHH4AIlGEpk="
    readonly property string namedVersion: "AQAAAAAAAADGAAAAAAAAAENvbXByZXNzZWRUaXRsZQB4nG2OsQ6CMBRFz8xXEHcUGJgQwsLoYHAmoI0xwTbRhvD14oWJgaF5r++cd9v5l1My8WYgZMTw4csLh+XMgYQjsWooYrlr/hC1PFd6o6EmkpWtTklBTiXH0Wuj5arO4XezU53Fv9DpfaO+EfX6iZGfiJw2bLntJRcE/AGc1yFC"
    readonly property string pageExample: "AQAAAAAAAAB+AQAAAAAAAENvbXByZXNzZWRUaXRsZQB4nHWQywrCMBBFz9qvKN37XLiKLd2ICxHxsRa1WgptA1qk/rx6G+oDpASSmTl3biZ5PgwhFTkZHjdOXLiSYimY4DOkx0CnJ1JwVD0WLUgc3bJhSleqsdOEBBgiaSwHdexYKbKUrj5nz93d4Mkjbvx9+q109KEL0Vw00I2p/DLFnrqN+JcZloqTJt7orKT91mbaMy3r+v65Ya383rif3S+UbpJIc6XSZT8T1e+qu6pmindeZ7+e/ZYf6fAC61k/Lg=="

    function test_title_data_matches_data() {
        return [
            { tag: "empty object", json: {}, expected: emptyRoot },
            { tag: "attribute and element", json: { "@version": "2", "Name": "Title 1" }, expected: namedVersion },
            { tag: "members written in another order", json: { "Name": "Title 1", "@version": "2" },
              expected: namedVersion },
            { tag: "unused members pass over", json: { "Name": "Title 1", "@version": "2", "Size": 12,
                                                      "Bold": true, "Gone": null, "Later": undefined },
              expected: namedVersion },
            { tag: "page with TextPage, element and arrays",
              json: { "Size": 12,
                      "Page": { "element": { "Note": "x" }, "TextPage": { "#text": "Hello" },
                                "Style": { "@font": "Arial" } },
                      "Name": "Title 1",
                      "Layer": [ { "@id": "1" }, { "@id": "2" } ] },
              expected: pageExample }
        ]
    }

    function test_title_data_matches(row) {
        compare(helper.prmTitleFromJson(row.json), row.expected)
    }
}
