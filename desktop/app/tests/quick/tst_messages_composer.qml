import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The composer at the foot of the conversation pane: what its placeholder says and when it can send, the
// attachment bar above it, its growth from one line to 160 px with the cursor kept in view, and the three
// ways a picture on the clipboard is pasted. No phone: the bridge's properties are set as it would set them.
Item {
    id: root

    width: 1040
    height: 700

    MessagesPage {
        id: page
        anchors.fill: parent
        active: true
    }

    TestCase {
        name: "MessagesComposer"
        when: windowShown

        property var input: null
        property var composer: null
        property var scroll: null
        property var bar: null
        property var send: null

        function thread(id, group) {
            return { id: id, title: "Ann " + id, addresses: "+1555010" + id, snippet: "", date: 0, unread: 0,
                     group: group, photo: "", isChat: false, app: "", appName: "SMS", appIcon: "", canReply: true,
                     lastSender: "", active: true }
        }
        function init() {
            input = findChild(page, "composerInput")
            findChild(page, "backButton").forceActiveFocus()
            Fixture.stage(Messages, {
                status: "ready", threads: [thread("t1", false), thread("g1", true)], thread: "t1"
            })
            composer = findChild(page, "composer")
            scroll = findChild(page, "inputScroll")
            bar = findChild(page, "attachmentBar")
            send = findChild(page, "sendButton")
            verify(input && composer && scroll && bar && send)
            tryCompare(composer, "visible", true)
            // The page gives the text the keyboard a moment after the conversation opens: done before a
            // test moves the keyboard elsewhere.
            tryCompare(input, "activeFocus", true)
        }
        function cleanup() {
            input.text = ""
            findChild(page, "toField").text = ""
            page.composing = false
            Fixture.stage(Messages, {
                currentIsChat: false, currentCanReply: true, currentAppName: "", sending: false,
                hasAttachment: false, attachmentName: "", attachmentSize: "", attachmentError: "", thread: "",
                threads: [], status: "idle"
            })
            Fixture.setClipboard("", false)
        }
        // The state of one row: which conversation, whether it is a chat, what is staged and typed.
        function apply(data) {
            Fixture.stage(Messages, {
                currentIsChat: data.chat === true,
                currentCanReply: data.canReply !== false,
                currentAppName: data.chat ? "Chatter" : "",
                hasAttachment: data.attachment !== undefined,
                attachmentError: data.attachment !== undefined ? data.attachment : "",
                sending: data.sending === true
            })
            if (data.composing) {
                page.startNew()
                findChild(page, "toField").text = data.to !== undefined ? data.to : ""
            } else if (data.thread) {
                findChild(page, "backButton").forceActiveFocus()
                Fixture.stage(Messages, { thread: data.thread })
                tryCompare(input, "activeFocus", true)
            }
            input.text = data.text !== undefined ? data.text : ""
        }

        function test_placeholder_data() {
            return [
                { tag: "a text", want: "Text message" },
                { tag: "a picture staged", attachment: "", want: "Add a caption (optional)…" },
                { tag: "a refused picture staged", attachment: "Too big", want: "Add a caption (optional)…" },
                { tag: "a group text", thread: "g1", want: "Group texts can't be sent from the PC yet" },
                { tag: "a chat", chat: true, want: "Reply in Chatter…" },
                { tag: "a chat that can't be answered", chat: true, canReply: false,
                  want: "Replies are available while the notification is active on your phone" },
                { tag: "a new message while a chat was open", chat: true, composing: true, want: "Text message" },
            ]
        }
        function test_placeholder(data) {
            apply(data)
            const placeholder = findChild(page, "composerPlaceholder")
            compare(placeholder.text, data.want)
            verify(placeholder.visible)
            compare(input.readOnly, data.thread === "g1" || data.canReply === false)
        }

        function test_canSend_data() {
            return [
                { tag: "nothing typed", text: "", can: false },
                { tag: "only blanks", text: "  \n ", can: false },
                { tag: "a text", text: "hi", can: true },
                { tag: "a picture without a caption", attachment: "", can: true },
                { tag: "a text beside a refused picture", text: "hi", attachment: "Too big", can: false },
                { tag: "while sending", text: "hi", sending: true, can: false },
                { tag: "a group text", thread: "g1", text: "hi", can: false },
                { tag: "a chat reply", chat: true, text: "hi", can: true },
                { tag: "a chat that can't be answered", chat: true, canReply: false, text: "hi", can: false },
                { tag: "a new message without a recipient", composing: true, to: "  ", text: "hi", can: false },
                { tag: "a new message", composing: true, to: "+1 555", text: "hi", can: true },
                { tag: "a new message while a chat that can't be answered was open", chat: true, canReply: false,
                  composing: true, to: "+1 555", text: "hi", can: true },
            ]
        }
        function test_canSend(data) {
            apply(data)
            compare(send.enabled, data.can)
        }

        // The bar stands 8 px above the box, as wide, with the list above it; a refusal is in the error colour.
        function test_the_attachment_bar_stands_above_the_composer_data() {
            return [
                { tag: "taken", error: "", info: "3 KB · Sent as MMS", colour: Theme.outlineVariant },
                { tag: "refused", error: "Attachment is 2.0 MB (MMS supports up to 900 KB)",
                  info: "Attachment is 2.0 MB (MMS supports up to 900 KB)", colour: Theme.error },
            ]
        }
        function test_the_attachment_bar_stands_above_the_composer(data) {
            Fixture.stage(Messages, {
                attachmentName: "Clipboard image.png", attachmentSize: "3 KB", attachmentError: data.error,
                hasAttachment: true
            })
            tryCompare(bar, "visible", true)
            compare(bar.height, 64)
            compare(bar.y + bar.height + 8, composer.y)
            compare(bar.x, composer.x)
            compare(bar.width, composer.width)
            verify(Qt.colorEqual(bar.border.color, data.colour))
            const info = findChild(bar, "attachmentInfo")
            compare(info.text, data.info)
            verify(Qt.colorEqual(info.color, data.error !== "" ? Theme.error : Theme.surfaceContentVariant))
            const list = findChild(page, "messageList")
            compare(list.y + list.height + 8, bar.y)
            Fixture.stage(Messages, { currentIsChat: true })
            compare(bar.visible, false)
        }

        // One line sits in a 48 px box 16 px in from the pane; Shift+Return adds lines until 160 px, after
        // which the text scrolls and the cursor stays in view, at the end and back at the start.
        function test_the_box_grows_to_160_then_keeps_the_cursor_in_view() {
            input.forceActiveFocus()
            const pane = composer.parent
            compare(composer.height, 48)
            compare(composer.x, 16)
            compare(pane.width - composer.x - composer.width, 16)
            compare(pane.height - composer.y - composer.height, 16)
            compare(composer.border.width, 2)
            verify(Qt.colorEqual(composer.border.color, Theme.primary))
            compare(scroll.y + scroll.height / 2, composer.height / 2)

            let last = composer.height
            for (let i = 0; i < 14; ++i) {
                keyClick(Qt.Key_A)
                keyClick(Qt.Key_Return, Qt.ShiftModifier)
                verify(composer.height >= last)
                last = composer.height
            }
            keyClick(Qt.Key_B)
            compare(input.lineCount, 15)
            compare(composer.height, 160)
            verify(scroll.contentHeight > scroll.height)
            const inView = () => input.cursorRectangle.y >= scroll.contentY
                                 && input.cursorRectangle.y + input.cursorRectangle.height <= scroll.contentY + scroll.height
            verify(scroll.contentY > 0)
            verify(inView(), "the cursor at the end is out of view")
            keyClick(Qt.Key_Home, Qt.ControlModifier)
            compare(input.cursorPosition, 0)
            compare(scroll.contentY, 0)

            findChild(page, "backButton").forceActiveFocus()
            compare(composer.border.width, 1)
            verify(Qt.colorEqual(composer.border.color, Theme.outlineVariant))
        }

        // Ctrl+V in the text, with or without other modifiers, stages a picture from the clipboard and pastes
        // no text; without a picture, or in a chat, the text is pasted as usual.
        function test_pasting_in_the_text_data() {
            return [
                { tag: "a picture beside text", picture: true, typed: "" },
                { tag: "a picture, Ctrl+Shift+V", picture: true, shift: true, typed: "" },
                { tag: "text alone", picture: false, typed: "copied words" },
                { tag: "a picture in a chat", picture: true, chat: true, typed: "copied words" },
                { tag: "a picture in a group text", picture: true, thread: "g1", typed: "" },
            ]
        }
        function test_pasting_in_the_text(data) {
            apply(data)
            Fixture.setClipboard("copied words", data.picture)
            input.forceActiveFocus()
            keyClick(Qt.Key_V, Qt.ControlModifier | (data.shift ? Qt.ShiftModifier : Qt.NoModifier))
            compare(input.text, data.typed)
        }

        // The attach button asks for a file only when pressed (the page makes no dialog before); the file
        // picked is attached and the text is next.
        function test_the_attach_button_asks_for_a_file() {
            const picker = findChild(page, "attachPicker")
            verify(picker)
            compare(picker.dialog, null)
            const back = findChild(page, "backButton")
            back.forceActiveFocus()
            mouseClick(findChild(page, "attachButton"))
            verify(picker.dialog !== null)
            tryCompare(picker.dialog, "visible", true)
            const place = String(Fixture.makeFolder([], []))
            verify(Fixture.savePng(page, place.replace("file://", "") + "/shot.png"))
            picker.dialog.selectedFile = place + "/shot.png"
            picker.dialog.accepted()
            picker.close()
            tryCompare(input, "activeFocus", true)
        }

        // Away from the text, the page's Paste keys and a right click on the attach button take a picture
        // from the clipboard and move on to the text; with no picture, or in a group text, nothing happens.
        function test_pasting_elsewhere_moves_on_to_the_text_data() {
            return [
                { tag: "Ctrl+V with a picture", how: "keys", picture: true, moves: true },
                { tag: "Ctrl+V with text alone", how: "keys", picture: false, moves: false },
                { tag: "Ctrl+V in a group text", how: "keys", picture: true, thread: "g1", moves: false },
                { tag: "Ctrl+V in a chat", how: "keys", picture: true, chat: true, moves: false },
                { tag: "right click with a picture", how: "click", picture: true, moves: true },
                { tag: "right click with text alone", how: "click", picture: false, moves: false },
            ]
        }
        function test_pasting_elsewhere_moves_on_to_the_text(data) {
            apply(data)
            Fixture.setClipboard("copied words", data.picture)
            const back = findChild(page, "backButton")
            back.forceActiveFocus()
            if (data.how === "keys")
                keyClick(Qt.Key_V, Qt.ControlModifier)
            else
                mouseClick(findChild(page, "attachButton"), 17, 17, Qt.RightButton)
            compare(input.activeFocus, data.moves)
            compare(back.activeFocus, !data.moves)
            compare(input.text, "")
        }
    }
}
