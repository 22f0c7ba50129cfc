import QtQuick 2.15
import QtTest 1.2
import Velmora.Cutbridge 1.0

// Runs against a test build of the plug-in whose zlib allocations all fail.
TestCase {
    name: "CompressionFailure"

    PremiereHelper {
        id: helper
    }

    function errorOf(call) {
        try {
            call()
        } catch (e) {
            return e
        }
        return null
    }

    function test_failure_is_a_catchable_error_data() {
        return [
            { tag: "from XML", call: function() { return helper.prmTitleFromXml("<Adobe_Root/>") } },
            { tag: "from an empty text", call: function() { return helper.prmTitleFromXml("") } },
            { tag: "from JSON", call: function() { return helper.prmTitleFromJson({ "Name": "Title 1" }) } }
        ]
    }

    function test_failure_is_a_catchable_error(row) {
        var error = errorOf(row.call)
        verify(error instanceof Error)
        compare(error.message, "Compression failed.")
        // The engine carries on: the next call fails the same way.
        compare(errorOf(row.call).message, "Compression failed.")
    }

    function test_nesting_is_refused_before_compression() {
        var object = {}
        for (var i = 1; i < 300; ++i)
            object = { "Group": object }
        compare(errorOf(function() { helper.prmTitleFromJson(object) }).message, "Title nesting is too deep.")
    }
}
