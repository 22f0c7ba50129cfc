import QtQuick 2.15
import QtTest 1.15
import Velmora.Scrivet 1.0

// The plug-in as the QML engine loads it through the module's qmldir.
TestCase {
    id: root
    name: "Scrivet"

    FileWriter {
        id: declared
    }

    function test_declared_element_offers_writeToFile() {
        compare(typeof declared.writeToFile, "function")
    }

    function test_import_versions_data() {
        return [
            { tag: "1.0 provides FileWriter", version: "1.0", works: true },
            { tag: "2.0 is not a version of the module", version: "2.0", works: false },
        ]
    }

    function test_import_versions(data) {
        var made = null
        try {
            made = Qt.createQmlObject("import Velmora.Scrivet " + data.version + "; FileWriter {}", root,
                                      "import-" + data.version)
        } catch (e) {
            made = null
        }
        compare(made !== null, data.works)
        if (made)
            made.destroy()
    }
}
