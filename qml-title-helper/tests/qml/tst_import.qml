import QtQuick 2.15
import QtTest 1.2
import Velmora.Cutbridge 1.0

TestCase {
    id: testCase
    name: "Import"

    PremiereHelper {
        id: declared
    }

    function test_declared_element_offers_both_operations() {
        verify(declared !== null)
        compare(typeof declared.prmTitleFromXml, "function")
        compare(typeof declared.prmTitleFromJson, "function")
    }

    function test_created_from_an_import_at_1_0() {
        var helper = Qt.createQmlObject("import Velmora.Cutbridge 1.0; PremiereHelper {}", testCase, "created")
        verify(helper !== null)
        compare(helper.prmTitleFromXml(""), "AQAAAAAAAAACAAAAAAAAAENvbXByZXNzZWRUaXRsZQB4nPv/DwAC/gH+")
        helper.destroy()
    }

    function test_major_version_2_is_not_offered() {
        var message = ""
        try {
            Qt.createQmlObject("import Velmora.Cutbridge 2.0; PremiereHelper {}", testCase, "v2")
        } catch (e) {
            message = e.qmlErrors[0].message
        }
        verify(message.indexOf("not installed") >= 0, message)
    }
}
