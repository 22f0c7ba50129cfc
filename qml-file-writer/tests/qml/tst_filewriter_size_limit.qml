import QtQuick 2.15
import QtTest 1.15
import Velmora.Scrivet 1.0
import ScrivetTesting 1.0

// Runs under a file size limit (SCRIVET_FILE_SIZE_LIMIT bytes) with SIGXFSZ ignored: the system then
// takes only the bytes up to the limit and the write comes back short. The text is written in
// place, so what fitted is in the file itself.
TestCase {
    name: "FileWriterSizeLimit"

    FileWriter {
        id: writer
    }

    FileProbe {
        id: probe
    }

    property int limit: parseInt(probe.env("SCRIVET_FILE_SIZE_LIMIT"))

    function initTestCase() {
        verify(limit > 0, "SCRIVET_FILE_SIZE_LIMIT gives the limit")
    }

    function test_text_past_the_limit_is_reported_data() {
        return [
            { tag: "text within the limit", size: limit, written: true },
            { tag: "buffered text cut short on close", size: limit + 1000, written: false },
            { tag: "large text cut short in the write", size: 64 * limit, written: false },
        ]
    }

    function test_text_past_the_limit_is_reported(data) {
        var dir = probe.tempDir()
        var file = dir + "/limited.txt"
        compare(writer.writeToFile(file, "z".repeat(data.size)), data.written)
        compare(probe.sizeOf(file), Math.min(data.size, limit))
        compare(probe.entries(dir), ["limited.txt"])
    }
}
