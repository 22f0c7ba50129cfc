import QtQuick 2.15
import QtTest 1.2
import Velmora.Cutbridge 1.0

// An operation's result depends on its argument alone: not on the object, nor on earlier calls.
TestCase {
    id: testCase
    name: "RepeatedCalls"

    readonly property var page: ({ "Page": { "TextPage": { "#text": "Hello" }, "Style": { "@font": "Arial" } },
                                   "Layer": [ { "@id": "1" }, "caption" ] })
    readonly property string xml: "<Adobe_Root><Name>Title 1</Name></Adobe_Root>"

    function makeHelper() {
        return Qt.createQmlObject("import Velmora.Cutbridge 1.0; PremiereHelper {}", testCase, "helper")
    }

    function test_fresh_used_and_second_objects_agree() {
        var fresh = makeHelper()
        var expectedJson = fresh.prmTitleFromJson(page)
        var expectedXml = makeHelper().prmTitleFromXml(xml)
        verify(expectedJson.length > 0)

        var used = makeHelper()
        for (var i = 0; i < 200; ++i) {
            used.prmTitleFromJson({ "Layer": [ { "@id": String(i) } ], "Name": "Title " + i })
            used.prmTitleFromXml("<Name>" + i + "</Name>")
        }
        compare(used.prmTitleFromJson(page), expectedJson)
        compare(used.prmTitleFromXml(xml), expectedXml)

        var second = makeHelper()
        compare(second.prmTitleFromJson(page), expectedJson)
        compare(second.prmTitleFromXml(xml), expectedXml)
        compare(fresh.prmTitleFromJson(page), expectedJson)
    }
}
