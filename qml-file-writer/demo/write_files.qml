import QtQml 2.15
import Velmora.Scrivet 1.0

// Writes the demonstration files from QML. Arguments (after the host's own): the output folder.
// With the Cutbridge module in the import path, the first file is Premiere Pro title data for a
// small title; without it, a text of its own.
QtObject {
    id: demo

    property FileWriter writer: FileWriter {}

    function titleData() {
        var xml = "<?xml version=\"1.0\" encoding=\"UTF-16\" ?><Adobe_Root><Page><TextPage>"
                + "Écrit par Scrivet</TextPage></Page></Adobe_Root>"
        try {
            var helper = Qt.createQmlObject("import Velmora.Cutbridge 1.0; PremiereHelper {}", demo, "cutbridge")
            var data = helper.prmTitleFromXml(xml)
            helper.destroy()
            if (typeof data === "string" && data !== "")
                return data
            console.log("PremiereHelper gave no title data: writing a text of our own")
        } catch (e) {
            console.log("Velmora.Cutbridge is not usable (" + e + "): writing a text of our own")
        }
        return null
    }

    function write(name, content) {
        var ok = writer.writeToFile(name, content)
        console.log("writeToFile(\"" + name + "\") ->", ok)
        return ok
    }

    Component.onCompleted: {
        try {
            var out = Qt.application.arguments[3]
            var data = titleData()
            var ok = data !== null ? write(out + "/title-data.txt", data)
                                   : write(out + "/first-file.txt", "Scrivet wrote this from QML.\n")
            ok = write(out + "/greeting.txt", "café 漢字 \uD83D\uDE00\r\nsecond line\n") && ok
            // A folder that does not exist is not made: the call reports false.
            var refused = !write(out + "/no-such-folder/file.txt", "never written")
            Qt.exit(ok && refused ? 0 : 1)
        } catch (e) {
            console.log("demonstration failed: " + e)
            Qt.exit(1)
        }
    }
}
