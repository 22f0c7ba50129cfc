import QtQml 2.15
import Velmora.Cutbridge 1.0

// A small lower-third title, as a script object and as XML text, with the Premiere Pro title data that
// PremiereHelper makes of each. Other demonstrations may instantiate it to get sample title data.
QtObject {
    readonly property var title: ({
        "@version": "2",
        "Name": "Lower third",
        "Page": {
            "TextPage": { "#text": "Interview: Mira Okafor \u2014 Zürich \uD83C\uDFAC" },
            "Style": { "@font": "Source Sans Pro", "@size": "48" },
            "element": { "@fill": "#FFFFFF" }
        },
        "Layer": [ { "@id": "1", "@kind": "text" }, { "@id": "2", "@kind": "shape" } ],
        "Duration": 125
    })
    readonly property string xmlTitle: "<?xml version=\"1.0\" encoding=\"UTF-16\" ?><Adobe_Root>"
        + "<Name>Credits</Name><Page><TextPage>Directed by A. N. Other</TextPage></Page></Adobe_Root>\n"

    property PremiereHelper helper: PremiereHelper {}

    function titleDataFromJson() {
        return helper.prmTitleFromJson(title)
    }
    function titleDataFromXml() {
        return helper.prmTitleFromXml(xmlTitle)
    }
}
