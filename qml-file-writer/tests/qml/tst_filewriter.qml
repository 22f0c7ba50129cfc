import QtQuick 2.15
import QtTest 1.15
import Velmora.Scrivet 1.0
import ScrivetTesting 1.0

// FileWriter.writeToFile as QML calls it, checked byte for byte on the files it leaves.
TestCase {
    name: "FileWriter"

    FileWriter {
        id: writer
    }

    FileProbe {
        id: probe
    }

    property string dir

    function init() {
        dir = probe.tempDir()
        verify(dir !== "", "a scratch folder")
    }

    function test_text_is_stored_as_utf8_data() {
        return [
            { tag: "ascii", text: "Scrivet", hex: "53637269766574" },
            { tag: "accented letters take 2 bytes", text: "é", hex: "c3a9" },
            { tag: "CJK takes 3 bytes", text: "漢", hex: "e6bca2" },
            { tag: "beyond the BMP takes 4 bytes", text: "\uD83D\uDE00", hex: "f09f9880" },
            { tag: "mixed, no byte-order mark", text: "aé漢\uD83D\uDE00", hex: "61c3a9e6bca2f09f9880" },
            { tag: "line feed stays one byte", text: "a\nb\n", hex: "610a620a" },
            { tag: "carriage returns stay where they are", text: "a\r\nb\rc", hex: "610d0a620d63" },
            { tag: "NUL character", text: "a\u0000b", hex: "610062" },
        ]
    }

    function test_text_is_stored_as_utf8(data) {
        var file = dir + "/out.txt"
        verify(writer.writeToFile(file, data.text))
        compare(probe.hexOf(file), data.hex)
    }

    function test_existing_content_is_replaced_data() {
        return [
            { tag: "longer file cut to the new text", text: "new", hex: "6e6577" },
            { tag: "empty text empties the file", text: "", hex: "" },
        ]
    }

    function test_existing_content_is_replaced(data) {
        var file = dir + "/existing.txt"
        verify(probe.putHex(file, "30313233343536373839".repeat(20)))
        verify(writer.writeToFile(file, data.text))
        compare(probe.hexOf(file), data.hex)
    }

    function test_empty_text_creates_empty_file() {
        var file = dir + "/empty.txt"
        verify(writer.writeToFile(file, ""))
        verify(probe.exists(file))
        compare(probe.sizeOf(file), 0)
    }

    // Written in place: a symbolic link is written through, not replaced, and nothing else appears.
    function test_file_is_written_in_place() {
        if (Qt.platform.os === "windows")
            skip("QFile::link makes a .lnk shortcut on Windows, not a link that the file system follows")
        verify(probe.putHex(dir + "/target.txt", "6f6c64"))
        verify(probe.makeSymLink(dir + "/target.txt", dir + "/link.txt"))
        verify(writer.writeToFile(dir + "/link.txt", "new"))
        verify(probe.isSymLink(dir + "/link.txt"))
        compare(probe.hexOf(dir + "/target.txt"), "6e6577")
        compare(probe.entries(dir), ["link.txt", "target.txt"])
    }

    function test_relative_name_lands_in_working_folder_data() {
        return [
            { tag: "plain name", name: "relative.txt" },
            { tag: "name in a sub-folder", name: "sub/relative.txt" },
        ]
    }

    function test_relative_name_lands_in_working_folder(data) {
        var previous = probe.currentDir()
        verify(probe.makeDir(dir + "/sub"))
        verify(probe.setCurrentDir(dir))
        var written = writer.writeToFile(data.name, "here")
        verify(probe.setCurrentDir(previous))
        verify(written)
        compare(probe.hexOf(dir + "/" + data.name), "68657265")
    }

    function test_unopenable_names_are_refused_data() {
        return [
            { tag: "empty name", name: function(d) { return "" } },
            { tag: "folder that does not exist", name: function(d) { return d + "/missing/out.txt" } },
            { tag: "name of a folder", name: function(d) { return d + "/folder" } },
        ]
    }

    function test_unopenable_names_are_refused(data) {
        verify(probe.makeDir(dir + "/folder"))
        verify(probe.putHex(dir + "/folder/inside.txt", "78"))
        var before = probe.entries(dir)
        var previous = probe.currentDir()
        verify(probe.setCurrentDir(dir))
        var written = writer.writeToFile(data.name(dir), "text")
        verify(probe.setCurrentDir(previous))
        verify(!written)
        compare(probe.entries(dir), before, "nothing made or removed")
        verify(probe.isDir(dir + "/folder"))
        compare(probe.entries(dir + "/folder"), ["inside.txt"])
        compare(probe.hexOf(dir + "/folder/inside.txt"), "78")
    }

    // The system would end the name at the NUL and write settings.conf, which a caller that checked
    // the ending ".backup" never meant.
    function test_name_with_nul_is_refused_data() {
        return [
            { tag: "NUL before another ending", name: "/settings.conf\u0000.backup" },
            { tag: "NUL at the end", name: "/settings.conf\u0000" },
        ]
    }

    function test_name_with_nul_is_refused(data) {
        verify(probe.putHex(dir + "/settings.conf", "6b656570"))
        var before = probe.entries(dir)
        verify(!writer.writeToFile(dir + data.name, "x"))
        compare(probe.hexOf(dir + "/settings.conf"), "6b656570")
        compare(probe.entries(dir), before, "nothing made or removed")
    }

    // A write that fails after the open is reported: /dev/full accepts the open and refuses every
    // byte. Short texts fail when close() flushes QFile's buffer, long ones in the write itself.
    function test_failed_write_is_reported_data() {
        return [
            { tag: "buffered text, failing flush", size: 100 },
            { tag: "large text, failing write", size: 1 << 20 },
        ]
    }

    function test_failed_write_is_reported(data) {
        if (Qt.platform.os === "windows")
            skip("Windows has no /dev/full: there the name is a missing folder, refused at the open")
        verify(!writer.writeToFile("/dev/full", "x".repeat(data.size)))
    }
}
