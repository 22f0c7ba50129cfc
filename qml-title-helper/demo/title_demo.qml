import QtQml 2.15
import Velmora.Cutbridge 1.0

// Turns titles into Premiere Pro title data from QML and reads the data back (titleReader comes from
// the demo runner), then shows how a failure reaches the script.
QtObject {
    id: demo

    property DemoTitle sample: DemoTitle {}

    function show(label, titleData) {
        var decoded = titleReader.decode(titleData)
        console.log("== " + label)
        console.log("title data (" + titleData.length + " base64 characters):")
        console.log(titleData)
        if (decoded.error !== "") {
            console.log("decoding failed: " + decoded.error)
            return
        }
        console.log("header: leading field " + decoded.leadingField + ", " + decoded.uncompressedLength
                    + " bytes of UTF-16, marker \"" + decoded.marker + "\", then " + decoded.compressedLength
                    + " bytes of zlib stream")
        console.log("decoded title document:")
        console.log(decoded.text.replace(/\n$/, ""))
        console.log("")
    }

    Component.onCompleted: {
        console.log("title object: " + JSON.stringify(sample.title))
        show("prmTitleFromJson", sample.titleDataFromJson())
        show("prmTitleFromXml", sample.titleDataFromXml())

        var deep = {}
        for (var i = 0; i < 1000; ++i)
            deep = { "Group": deep }
        try {
            sample.helper.prmTitleFromJson(deep)
            console.log("a title nested 1000 levels deep gave title data")
        } catch (e) {
            console.log("== a title nested 1000 levels deep is refused with a script error: " + e.message)
        }
    }
}
