// The right-hand pages: help, add feed, links, the feed settings of RSS and Atom feeds, and the
// log; and the add page's actions, which also run without UI.
#include "app/app.h"
#include "app/view_list.h"

#include "gfx/window.h"
#include "profiler/profiler.h"
#include "ui/text_box.h"
#include "ui/widgets.h"

// Fonts of the collection, in the order the program entry adds them.
enum : u32 {
  // The pages pick fonts by these indices: titles use font_verdana_20, page text font_verdana_16
  // and the log's text font_lucida_12.
  font_verdana_14 = 0,
  font_verdana_16 = 1,
  font_verdana_20 = 2,
  font_lucida_12 = 3,
};

// Small fixed ids of the pages' single widgets.
enum : ui_id {
  // Every page except the log builds its scroll view under this one id, so the pages share a
  // scroll state, which page_begin sets back to the top after a selection change.
  id_page_scroll = 4,
  id_add_url = 5,
  id_browse_list = 6,
  id_add_list = 7,
  id_browse_export = 8,
  id_export = 9,
  // The log keeps a scroll id of its own, and its scroll offsets are reset in ui_view_log itself,
  // not in page_begin.
  id_log_scroll = 19,
};

// Bits 47 to 51 tell apart the widgets of one record.
static ui_id id_tagged(const void *record, u64 tag) { return (u64)(uintptr_t)record | (tag << 47); }

// ---- Actions -----------------------------------------------------------------------------

fetch_request_result app_add_feed_from_view(app *a, reader *r) {
  // The address comes from the add page's URL box. The UI's Add button and its Enter key ignore
  // the returned result.
  return app_add_feed(a->fetch, r, a->view->add_url);
}

u32 app_add_feeds_from_list_file(app *a, reader *r) {
  // Each action starts afresh: an earlier failure (another file, the tree dump) must not keep the
  // user from importing now.
  a->file_error = 0;
  // Any failure reading the file lands in the cleared context word. The count returned is how many
  // URLs were queued, which can be fewer than the file's lines.
  u32 queued = app_add_feeds_from_file(a->fetch, r, a->view->list_file_path, &a->file_error);
  if (a->file_error) {
    // The logged line carries the path as it stands in the box, with the system's reason for the
    // failure.
    log_file_error_reason(string_lit("Import of the list file"), a->view->list_file_path, a->file_error,
                          file_error_reason());
  }
  // The user must not take the list for added whole: the log says what was left out.
  if (a->file_error || a->fetch->list_lines_not_added) view_show_log(a);
  return queued;
}

// False on a failure, which it logs; *written is the file's bytes.
static bool export_feed_list(app *a, reader *r, u64 *written) {
  // The export reads the path box and, when that box is empty, also writes into it.
  view_state *v = a->view;
  // An empty box gets the default path written into its own array. For a desktop of "/d" it
  // becomes "/d/list.txt", 11 bytes.
  if (v->export_file_path.used == 0) {
    // Without a desktop folder that fits the box there is no default: "/list.txt" alone would
    // land in the file system's root.
    buffer path = v->export_file_path;
    // The path copy shares the box's array and starts at used 0. The box's length is only set once
    // both pushes fit, so a failed push leaves the box showing nothing rather than half a path.
    if (a->desktop_path.used == 0 || !buffer_push_bytes(&path, a->desktop_path.data, a->desktop_path.used) ||
        !buffer_push_bytes(&path, "/list.txt", 9)) {
      // The log names "list.txt" because the box has no path to show.
      log_file_error(string_lit("Export of the feed list"), string_lit("list.txt"), file_error_path);
      return false;
    }
    v->export_file_path.used = path.used;
  }
  // The list is the user's backup of what they read: it holds every feed, so its memory is
  // measured first rather than fixed.
  u64 bytes = 0;
  // First pass: each live feed needs its URL's bytes plus one newline. For example, URLs of 20 and
  // 30 bytes need 52 bytes.
  pool_iterator it = pool_iterator_init(&r->feeds, sizeof(feed), feed_is_live);
  while (feed *f = (feed *)pool_iterator_next(&it)) bytes += f->url.used + 1;
  // With no live feed this asks for one byte, so an allocation still exists and the file is
  // written empty.
  buffer list = memory_alloc(bytes ? bytes : 1, nullptr);
  if (!list.data) {
    log_file_error(string_lit("Export of the feed list"), v->export_file_path, file_error_out_of_memory);
    return false;
  }
  // Second pass, over the same live feeds. Nothing runs between the passes, so the pushes fill the
  // measured block exactly.
  it = pool_iterator_init(&r->feeds, sizeof(feed), feed_is_live);
  while (feed *f = (feed *)pool_iterator_next(&it)) {
    buffer_push_bytes(&list, f->url.data, f->url.used);
    buffer_push_bytes(&list, "\n", 1);
  }
  // The word is cleared just before the write, so the check below reflects this write only.
  a->file_error = 0;
  *written = file_write_all(v->export_file_path, list.data, list.used, 1, &a->file_error);
  // The reason is taken right after the write, before the memory is freed and before anything is
  // logged.
  u32 reason = a->file_error ? file_error_reason() : 0;
  // The list block is freed on both outcomes; only the logging depends on the error.
  memory_free(&list);
  if (a->file_error) {
    log_file_error_reason(string_lit("Export of the feed list"), v->export_file_path, a->file_error, reason);
    return false;
  }
  return true;
}

u64 app_export_feed_list(app *a, reader *r) {
  u64 written = 0;
  // A backup that was not written must not pass for one.
  if (export_feed_list(a, r, &written)) return written;
  view_show_log(a);
  return 0;
}

bool app_update_selected_feed(app *a, reader *r) {
  // The generation is opened before the selection is checked, so it opens even when this returns
  // false.
  fetch_open_generation(a->fetch, r);
  feed *f = a->view->selected_feed;
  // Nothing is requested without a selection, or for a selected feed that feed_is_live rejects.
  if (!f || !feed_is_live(f)) return false;
  return app_update_feed(a->fetch, r, f);
}

// ---- Common parts ------------------------------------------------------------------------

static ui_node *page_begin(app *a, ui_id id) {
  // The page's content node is the scroll view's child. The caller fills it and closes it with
  // page_end.
  ui_context *ctx = a->ui;
  ui_node *content = ui_scrollable_begin(ctx, id, ui_size_parent_content_make(), ui_size_fill_make(),
                                         ui_node_flag_scroll_y);
  // Only the first page built after a selection change resets its offsets, because the flag is
  // cleared here.
  if (a->view->selection_changed) {
    content->scroll[0] = 0;
    content->scroll[1] = 0;
    a->view->selection_changed = 0;
  }
  // Stacking and padding are added after ui_scrollable_begin has made the node, so they sit on top
  // of whatever flags that call gave it.
  content->flags |= ui_node_flag_stack_y | ui_node_flag_padding;
  content->size_x = ui_size_parent_make();
  content->style = style_page;
  return content;
}

static void page_end(app *a) { ui_scrollable_end(a->ui); }

static void page_title(ui_context *ctx, buffer text) {
  // The previous font is restored and then replaced by font_verdana_16. Whatever font was set
  // before, the page text after a title is in the 16 font.
  u32 previous = ui_font_set(ctx, font_verdana_20);
  ui_text(ctx, UI_ID_NONE, text, style_title, ui_node_flag_padding);
  ui_font_set(ctx, previous);
  ui_font_set(ctx, font_verdana_16);
}

static void paragraph(ui_context *ctx, buffer text, u32 style, u64 flags) {
  // A flow wraps the text within its parent's width, in the given style and flags.
  ui_flow_begin(ctx, style, flags);
  ui_flow_text(ctx, text);
  ui_flow_end(ctx);
}

static void space_y(ui_context *ctx, f32 pixels) { ui_space_y(ctx, ui_size_pixels_make(pixels)); }
static void space_x(ui_context *ctx, f32 pixels) { ui_space_x(ctx, ui_size_pixels_make(pixels)); }

static ui_node *row_begin(ui_context *ctx) {
  // Children of the row are laid out left to right and centred vertically. The row grows to fit
  // its children's height.
  ui_node *row = ui_node_create(ctx, UI_ID_NONE, ui_size_parent_content_make(), ui_size_children_make(),
                                ui_node_flag_stack_x | ui_node_flag_centre_children_y);
  // The row stays the parent until the caller's ui_parent_pop. Every row_begin in this file is
  // paired with one.
  ui_parent_push(ctx, row);
  return row;
}

// A check box over a u32 flag of the application's records.
static bool checkbox_u32(ui_context *ctx, ui_id id, u32 *value, buffer text) {
  // Any nonzero flag reads as checked, so a flag holding 5 is written back as 1 even in a frame
  // without a click.
  int v = *value != 0;
  bool clicked = ui_checkbox(ctx, id, &v, text);
  *value = (u32)v;
  return clicked;
}

// ---- Help --------------------------------------------------------------------------------

void ui_view_help(app *a, reader *) {
  PROFILE_ZONE(zone_ui_view_help);
  ui_context *ctx = a->ui;
  page_begin(a, id_page_scroll);
  page_title(ctx, string_lit("Help"));
  // Every help paragraph uses the same padding flag.
  u64 pad = ui_node_flag_padding;
  paragraph(ctx,
            string_lit("The left panel lists the feeds and their entries. Entries are grouped by generation: a "
                       "generation is about one run of the program, the entries that arrived with the updates "
                       "of that run. By default only the last generation is shown; the buttons at the top set "
                       "the range of generations shown."),
            style_paragraph, pad);
  // Each line pairs a list button's label with its key, in the order the buttons appear.
  static const char *const keys[] = {
      "[ | ] Set the generation to the minimun <S>.",
      "[ -] ] Decrease the generation minimum, but keeps the generation maximum. <Shift + NumPad->.",
      "[ - ] Decrease the generation minimum and set the maximum to the same value. <NumPad->.",
      "[All] Display all generations <A>.",
      "[ + ] Increase the generation maximum and set the minimum to the same value. <NumPad+>.",
      "[ [+ ] Increase the generation maximum, but keeps the generation minimum. <Shift + NumPad+>.",
      "[ | ] Set the generation to the maximum <E>.",
  };
  // The lengths are measured at run time because the array holds plain C strings.
  for (const char *k : keys) paragraph(ctx, string_from_bytes(k, string_length(k)), style_paragraph_indented, pad);
  paragraph(ctx,
            string_lit("\"Show empty\" also lists the feeds that have no entry in the shown generations. The "
                       "dropdown chooses between the feeds and entries that are not deleted (\"Feeds\"), the "
                       "deleted ones (\"Deleted\") and both (\"Both\")."),
            style_paragraph, pad);
  paragraph(ctx,
            string_lit("In the list, Up and Down select the entry above or below, also in the next or the previous "
                       "feed, and Page Up and Page Down the first entry of the previous or the next feed; Shift + "
                       "Page Up and Shift + Page Down select a feed's title line (the first press that of the "
                       "selected entry's feed), which Up and Down never do. Home and End go to the first and last "
                       "entry of the feed. Return opens the selected entry's link. Delete (or Shift + Delete) marks "
                       "the selected entry deleted and selects the next one (else the one before, else the first "
                       "entry of the next feed or the last of the previous one; when no other entry is listed, the "
                       "feed's title line stays selected), so a second Delete acts on that one. Delete on an entry "
                       "already marked (select it under \"Deleted\" or \"Both\", where the entry a Delete moves "
                       "to may be marked already) removes it for good, or says in the log why it stays. Backspace "
                       "(or Shift + Backspace) restores the selected entry. On a feed's title line, Shift + Delete "
                       "marks the feed with its entries and selects the first entry of the next feed, else the last "
                       "entry of the previous one (the title line of a feed that \"Show empty\" lists without "
                       "entries); Shift + Delete on the title line of a feed already marked (under \"Deleted\" or "
                       "\"Both\") removes it for good. Backspace restores the feed and Shift + Backspace the feed "
                       "with all its entries; Delete alone does nothing there. Ctrl + F filters the list by title."),
            style_paragraph, pad);
  paragraph(ctx,
            string_lit("The right panel shows the selected entry, or the settings of the selected feed, or one of "
                       "the pages of the buttons above it. The links page configures the programs that open "
                       "links; each feed chooses one on its settings page."),
            style_paragraph, pad);
  paragraph(ctx,
            string_lit("Deleted feeds and entries can be restored until the program closes; a deleted entry without "
                       "a date, or dated at or after its feed's newest date, stays under Deleted after that too "
                       "if the feed's last document in that run listed it (or the feed was not updated in that "
                       "run). Nothing is updated at start-up: press \"Update "
                       "all\" to fetch the feeds. The store is saved when the program closes; the Save button is "
                       "there for testing."),
            style_paragraph, pad);
  paragraph(ctx,
            string_lit("The argument -path followed by a folder sets where the store is kept. By default it is the "
                       "folder \"quillmere\" in the user's data folder."),
            style_paragraph, pad);
  // This closes the scroll view that page_begin opened.
  page_end(a);
}

// ---- Add feed ----------------------------------------------------------------------------

// The box the open file dialog answers into; null while none is open.
static buffer *browse_box;

bool app_browse_file(buffer *box, u32 mode) {
  // The chooser answers into the single browse_box pointer, so a second dialog is refused while
  // one is open. The refusal is logged instead of taking the first dialog's answer.
  if (browse_box) {
    log_append_string(string_lit("File dialog: one is already open; its answer goes to its own box.\n"));
    return false;
  }
  // The chooser starts at the box's current text and is given window_wake as its wake-up. When the
  // start fails, nothing is left pending.
  if (!file_chooser_start(*box, mode, window_wake)) return false;
  // The box is remembered only after a successful start, so app_browse_poll has something to poll.
  browse_box = box;
  return true;
}

void app_browse_poll() {
  if (!browse_box) return;
  // A chosen path replaces the box's text; one that does not fit the box leaves it (logged).
  if (file_chooser_poll(browse_box) == file_chooser_running) return;
  // Any result other than still running ends the wait, whether a path, a cancel or a failure.
  // After that a new Browse can start.
  browse_box = nullptr;
}

void ui_view_add(app *a, reader *r) {
  PROFILE_ZONE(zone_ui_view_add);
  ui_context *ctx = a->ui;
  view_state *v = a->view;
  // A path chosen since the last frame reaches its box before the boxes are built, so this frame
  // already shows it.
  app_browse_poll();
  page_begin(a, id_page_scroll);
  page_title(ctx, string_lit("Add feed"));

  paragraph(ctx, string_lit("URL to a RSS feed, Atom feed or youtube channel."), 0, 0);
  row_begin(ctx);
  // The text box's id is the address of the buffer it edits, which keeps the page's three boxes
  // apart.
  ui_textbox_result box = ui_textbox(ctx, (ui_id)(uintptr_t)&v->add_url, &v->add_url);
  space_x(ctx, 2);
  // Both the button and Enter in the box take the box's current text.
  if (ui_button(ctx, id_add_url, string_lit("Add")) || box.key == ui_textbox_key_enter) app_add_feed_from_view(a, r);
  ui_parent_pop(ctx);
  space_y(ctx, 5);

  paragraph(ctx, string_lit("Path to a text file containing a list of URLs to a RSS feed, Atom feed or youtube channel."),
            0, 0);
  row_begin(ctx);
  // The result variable is reused, so each Enter check below refers to the box just built.
  box = ui_textbox(ctx, (ui_id)(uintptr_t)&v->list_file_path, &v->list_file_path);
  space_x(ctx, 2);
  // This opens the chooser in open mode on the list path box.
  if (ui_button(ctx, id_browse_list, string_lit("Browse"))) app_browse_file(&v->list_file_path, file_chooser_mode_open);
  space_x(ctx, 2);
  // Import runs on a click or on Enter in the list path box.
  if (ui_button(ctx, id_add_list, string_lit("Add")) || box.key == ui_textbox_key_enter) app_add_feeds_from_list_file(a, r);
  ui_parent_pop(ctx);
  space_y(ctx, 5);

  paragraph(ctx, string_lit("Path to a text file to export a list of URLs from the feed added in the application."), 0, 0);
  row_begin(ctx);
  box = ui_textbox(ctx, (ui_id)(uintptr_t)&v->export_file_path, &v->export_file_path);
  space_x(ctx, 2);
  // The export box opens the chooser in save mode, so a file that does not exist yet can be named.
  if (ui_button(ctx, id_browse_export, string_lit("Browse")))
    app_browse_file(&v->export_file_path, file_chooser_mode_save);
  space_x(ctx, 2);
  // When the box is empty, the export fills it with the default path.
  if (ui_button(ctx, id_export, string_lit("Export")) || box.key == ui_textbox_key_enter) app_export_feed_list(a, r);
  ui_parent_pop(ctx);
  space_y(ctx, 5);

  paragraph(ctx,
            string_lit("Youtube: give a channel by the address of its channel-id page (youtube.com/channel/ "
                       "followed by the id). Addresses by user name (/user/ or /c/) also work, but some channels "
                       "show a display name that gives no feed. The site's feeds hold only a channel's last 15 "
                       "videos: more than 15 new videos between two updates lose some."),
            0, 0);
  page_end(a);
}

// ---- Links -------------------------------------------------------------------------------

#define OPENER_NAME_EDIT_BYTES 128
// Each opener's name and program are edited through copies of these sizes. A longer stored text
// shows only its first bytes.
#define OPENER_PROGRAM_EDIT_BYTES 1024

// The boxes edit copies that must outlive the frame (the toolkit reads them next frame).
static u8 opener_name_edit[READER_LINK_OPENER_COUNT][OPENER_NAME_EDIT_BYTES];
// There is one copy pair per opener, indexed like r->link_openers.
static u8 opener_program_edit[READER_LINK_OPENER_COUNT][OPENER_PROGRAM_EDIT_BYTES];

// The copy is rebuilt from the stored field every frame, so the box always starts from what the
// opener holds.
static buffer edit_copy(u8 *area, u64 size, buffer text) {
  buffer b = buffer_make(size, 0, area);
  u64 n = text.used < size ? text.used : size;
  // Never cut inside a character.
  while (n > 0 && n < text.used && (text.data[n] & 0xC0) == 0x80) n--;
  buffer_push_bytes(&b, text.data, n);
  return b;
}

// Stores an edited text back into an opener's field; a longer text takes a new block of the
// general allocator, whose old block (when the allocator holds it) goes back.
static void opener_store(buffer *field, buffer edited) {
  // An unchanged text costs nothing, so storing back every frame is cheap.
  if (string_equal(*field, edited)) return;
  // A new block is taken only when the edit outgrows the field's block or there is none. A shorter
  // edit is written over the old block in place.
  if (edited.used > field->size || !field->data) {
    buffer block = allocator_alloc(&app_allocator, edited.used);
    // When the allocation fails, the field keeps its old text and this frame's edit is dropped.
    if (!block.data) return;
    // Only a block the general allocator owns is freed. Any other block is simply no longer
    // referenced.
    if (field->data && allocator_owns(&app_allocator, field->data)) allocator_free(&app_allocator, field->data, field->size);
    *field = buffer{block.size, 0, block.data};
  }
  // An empty edit copies nothing and just sets the length to 0.
  if (edited.used) memory_copy(field->data, edited.data, edited.used);
  field->used = edited.used;
}

// The command of the program that opens web links by the desktop's choice (https first, then
// http), runnable as the opener's program: links are appended as further arguments, or put where
// an argument holds "%u".
static void opener_default_program(buffer *program) {
  // The box is emptied first, so every failure path below leaves an empty program, which the links
  // page treats as the desktop's default.
  program->used = 0;
  // This is scratch space for the command lookup; the result is then copied into the box.
  u8 bytes[2048];
  buffer out = buffer_make(sizeof bytes, 0, bytes);
  buffer command = link_default_program(string_lit("https"), &out);
  // The http lookup runs only when the https lookup gave no command.
  if (!command.data) command = link_default_program(string_lit("http"), &out);
  if (!command.data) {
    log_append_string(string_lit("Get OS default: the desktop names no installed program for web links "
                                 "(x-scheme-handler/https in mimeapps.list).\n"));
    return;
  }
  // The program buffer is the edit copy, OPENER_PROGRAM_EDIT_BYTES long, so a longer command is
  // refused rather than cut.
  if (command.used > program->size) {
    log_append_string(string_lit("Get OS default: the default program's command is too long for the box.\n"));
    return;
  }
  memory_copy(program->data, command.data, command.used);
  program->used = command.used;
}

static void queue_number_text(ui_context *ctx, u32 count, buffer suffix) {
  // 64 bytes hold a u32's ten digits plus a short suffix such as " queued links".
  u8 bytes[64];
  buffer b = buffer_make(sizeof bytes, 0, bytes);
  buffer_push_unsigned(&b, count, 0, ' ', 0);
  buffer_push_bytes(&b, suffix.data, suffix.used);
  ui_text(ctx, UI_ID_NONE, b, 0, 0);
}

void ui_view_links(app *a, reader *r) {
  PROFILE_ZONE(zone_ui_view_links);
  ui_context *ctx = a->ui;
  page_begin(a, id_page_scroll);
  page_title(ctx, string_lit("Links"));
  paragraph(ctx,
            string_lit("A link configuration (an executable and a name) is assigned to feeds on the feed's settings "
                       "page. An empty executable means the desktop's default application. [Get OS default] "
                       "fetches the default program for web links; links are appended at the end of the command, "
                       "separated by spaces, or each put in place of %u in an argument without spaces "
                       "(--url=%u), one program per link. Queuing keeps the program from losing the focus and "
                       "opens queued links together, at the latest when the program closes."),
            style_paragraph, ui_node_flag_padding);
  // Each link opener gets one block of name, executable, queue mode and its queued links, in table
  // order.
  for (u32 k = 0; k < READER_LINK_OPENER_COUNT; k++) {
    link_opener *o = &r->link_openers[k];
    space_y(ctx, 10);
    ui_node *block = ui_node_create(ctx, UI_ID_NONE, ui_size_parent_content_make(), ui_size_children_make(),
                                    ui_node_flag_stack_y);
    ui_parent_push(ctx, block);

    row_begin(ctx);
    ui_text(ctx, UI_ID_NONE, string_lit("Name"), 0, 0);
    space_x(ctx, 2);
    buffer name = edit_copy(opener_name_edit[k], OPENER_NAME_EDIT_BYTES, o->name);
    // The name box's id is the opener's address. The executable box below uses an offset of that
    // address.
    ui_textbox_result box = ui_textbox(ctx, (ui_id)(uintptr_t)o, &name);
    ui_node_set_tag(box.node, string_lit("name"));
    // Edits are stored back in the same frame they are typed.
    opener_store(&o->name, name);
    ui_parent_pop(ctx);

    row_begin(ctx);
    ui_text(ctx, UI_ID_NONE, string_lit("Executable"), 0, 0);
    space_x(ctx, 2);
    buffer program = edit_copy(opener_program_edit[k], OPENER_PROGRAM_EDIT_BYTES, o->program);
    box = ui_textbox(ctx, (ui_id)(uintptr_t)o + 24, &program);
    ui_node_set_tag(box.node, string_lit("executable"));
    space_x(ctx, 2);
    // The default command is written into the edit copy and stored back just below, in this frame.
    if (ui_button(ctx, id_tagged(o, 1), string_lit("Get OS default"))) opener_default_program(&program);
    opener_store(&o->program, program);
    ui_parent_pop(ctx);

    space_y(ctx, 10);
    // The checkbox edits the opener's queue_mode directly.
    checkbox_u32(ctx, id_tagged(o, 2), &o->queue_mode, string_lit("Queue links and open them all later."));

    // Last frame's "X" buttons act before anything of the queue is drawn, one link per frame, so
    // the ids of the links drawn below belong to the queue as it now stands.
    buffer queue = string_from_bytes(o->queue.data, o->queue.used);
    // The queue is one string of links separated by spaces. Runs of spaces are skipped and each
    // run of other bytes is one link.
    for (u64 i = 0; i < queue.used;) {
      while (i < queue.used && queue.data[i] == ' ') i++;
      u64 begin = i;
      while (i < queue.used && queue.data[i] != ' ') i++;
      // Only spaces are left, so there are no more links.
      if (i == begin) break;
      // The lookup id is built the way the X button below builds its own: from the link's byte
      // address in the queue, tagged 1. It finds last frame's button for the link now at that
      // address.
      ui_node *x = ui_find_previous(ctx, id_tagged(queue.data + begin, 1));
      if (x && ui_clicked(ctx, x)) {
        link_queue_remove(o, string_from_bytes(queue.data + begin, i - begin));
        // After one removal the queue has changed, so the pass stops. Any other click waits for a
        // later frame.
        break;
      }
    }

    space_y(ctx, 10);
    row_begin(ctx);
    queue_number_text(ctx, link_queue_count(o), string_lit(" queued links"));
    space_x(ctx, 10);
    // Open all and Remove all are read here but act only after the list below is drawn, so the
    // list loop walks an unchanged queue.
    bool open_all = ui_button(ctx, id_tagged(o, 3), string_lit("Open all"));
    space_x(ctx, 2);
    bool remove_all = ui_button(ctx, id_tagged(o, 4), string_lit("Remove all"));
    ui_parent_pop(ctx);
    space_y(ctx, 10);

    // The queue is read again because the pass above may have removed a link.
    queue = string_from_bytes(o->queue.data, o->queue.used);
    u64 k_link = 0;
    for (u64 i = 0; i < queue.used;) {
      while (i < queue.used && queue.data[i] == ' ') i++;
      u64 begin = i;
      while (i < queue.used && queue.data[i] != ' ') i++;
      if (i == begin) break;
      buffer link = string_from_bytes(queue.data + begin, i - begin);
      // The row's id combines the link's position, shifted to bit 47, with the opener's address.
      ui_node *row = ui_hover_row(ctx, ((k_link + 4) << 47) | (u64)(uintptr_t)o);
      ui_parent_push(ctx, row);
      ui_text(ctx, UI_ID_NONE, link, 0, 0);
      space_x(ctx, 2);
      // Open launches this link at once with the opener, without waiting for the queue.
      if (ui_button(ctx, (ui_id)(uintptr_t)link.data, string_lit("Open"))) link_open_now(link, o);
      space_x(ctx, 2);
      // Acts only through the pass above, so the queue never changes under this loop.
      ui_button(ctx, id_tagged(link.data, 1), string_lit("X"));
      ui_parent_pop(ctx);
      k_link++;
    }
    // The whole queue is opened after the list has been drawn.
    if (open_all) link_queue_open(&app_allocator, o, 0);
    // Remove all empties the queue through the general allocator.
    if (remove_all) link_queue_free(&app_allocator, o);

    // Separators go between openers only, none after the last.
    if (k + 1 < READER_LINK_OPENER_COUNT) {
      space_y(ctx, 10);
      ui_node *line = ui_node_create(ctx, UI_ID_NONE, ui_size_parent_content_make(), ui_size_pixels_make(2),
                                     ui_node_flag_background);
      line->style = style_separator;
    }
    // This pops the opener's block pushed at the top of the loop.
    ui_parent_pop(ctx);
  }
  page_end(a);
}

// ---- Feed settings -----------------------------------------------------------------------

static void settings_uri_row(app *a, reader *r, feed *f) {
  ui_context *ctx = a->ui;
  view_state *v = a->view;
  // The box shows the feed's URL every frame, whole: it holds any address a fetch takes.
  v->feed_uri = edit_copy(v->feed_uri_bytes, sizeof v->feed_uri_bytes, f->url);
  // The length shown is remembered so the code can tell a truncated view from an edit.
  u64 shown = v->feed_uri.used;
  row_begin(ctx);
  ui_text(ctx, UI_ID_NONE, string_lit("URI: "), 0, 0);
  ui_textbox(ctx, id_tagged(f, 1), &v->feed_uri);
  ui_parent_pop(ctx);
  // When the text is unchanged nothing is written, and the store is not told of a change.
  if (v->feed_uri.used == shown && string_equal(v->feed_uri, string_from_bytes(f->url.data, shown))) return;
  // The box only shows the URL's start when the stored URL is longer than the copy. Any edit of
  // such a view is refused and logged.
  if (shown < f->url.used) {
    // Only a save file brings a URL longer than that, which no fetch takes. The box shows its
    // start, and its text stored back would cut the URL: the edit is refused.
    u8 bytes[192];
    buffer line = buffer_make(sizeof bytes, 0, bytes);
    buffer_push_string(&line, string_lit("Feed URL not changed: it is "), 1);
    buffer_push_unsigned(&line, f->url.used, 0, ' ', 0);
    buffer_push_string(&line, string_lit(" bytes long, more than the URI box holds, so an edit there would cut it.\n"), 1);
    log_append(line.data, line.used);
    return;
  }
  // An edit that fits the URL's block is written in place.
  if (v->feed_uri.used <= f->url.size && f->url.data) {
    memory_copy(f->url.data, v->feed_uri.data, v->feed_uri.used);
    f->url.used = v->feed_uri.used;
  } else {
    // Room for small further edits in place.
    u8 bytes[APP_FEED_URI_BYTES + 16];
    // The copy keeps 16 spare bytes beyond the text. For example, a 100-byte URL becomes a
    // 116-byte buffer holding 100 bytes.
    buffer copy = buffer_make(v->feed_uri.used + 16, v->feed_uri.used, bytes);
    memory_copy(bytes, v->feed_uri.data, v->feed_uri.used);
    buffer stored = reader_add_string(r, copy);
    // When the store cannot take the string, the old URL stays.
    if (stored.data) f->url = stored;
  }
  // Any path that got this far tells the store that the feed's URL changed.
  reader_feed_url_changed(r, f);
}

static void settings_common_tail(app *a, reader *r, feed *f, meta *m) {
  ui_context *ctx = a->ui;
  space_y(ctx, 4);
  row_begin(ctx);
  ui_text(ctx, UI_ID_NONE, string_lit("Executable: "), 0, 0);
  // The item list is carved from the UI context's text memory, aligned to 8. When that fails, the
  // dropdown is left out for this frame.
  buffer *items = (buffer *)ui_text_push(ctx, sizeof(buffer) * READER_LINK_OPENER_COUNT, 8);
  if (items) {
    u64 selected = 0;
    for (u32 k = 0; k < READER_LINK_OPENER_COUNT; k++) {
      link_opener *o = &r->link_openers[k];
      // An empty item points at its opener, so empty names keep distinct ids.
      items[k] = o->name.used ? buffer{o->name.used, o->name.used, o->name.data} : buffer{0, 0, (u8 *)o};
      // When the meta's opener is none of the table's entries, the dropdown shows item 0.
      if (m->opener == o) selected = k;
    }
    u64 chosen = ui_dropdown(ctx, id_tagged(m, 2), ui_size_children_make(), items, READER_LINK_OPENER_COUNT, selected);
    // A value outside the table leaves the feed's opener as it was.
    if (chosen < READER_LINK_OPENER_COUNT) m->opener = &r->link_openers[chosen];
  }
  ui_parent_pop(ctx);
  space_y(ctx, 4);
  // Only one of the two buttons is shown, depending on whether the feed is marked deleted.
  if (feed_is_deleted(f)) {
    if (ui_button(ctx, id_tagged(f, 3), string_lit("Restore feed"))) {
      reader_unmark_feed_deleted(r, f, 1);
      // The list is marked stale so its rows are built again, showing or hiding the feed.
      view_list_stale();
    }
  } else if (ui_button(ctx, id_tagged(f, 4), string_lit("Delete feed"))) {
    reader_mark_feed_deleted(r, f);
    // Marking the feed deleted also makes the list stale.
    view_list_stale();
  }
}

static void settings_page(app *a, reader *r, bool rss) {
  ui_context *ctx = a->ui;
  feed *f = a->view->selected_feed;
  // Without a selected feed, or without meta for it, the page is an empty scroll view.
  meta *m = f ? reader_get_meta(r, f->id) : nullptr;
  page_begin(a, id_page_scroll);
  if (f && m) {
    settings_uri_row(a, r, f);
    space_y(ctx, 4);
    // The flag bit is turned into 0 or 1 for the checkbox and written back only on a click.
    u32 oldest = (m->flags & meta_flag_oldest_first) != 0;
    if (checkbox_u32(ctx, id_tagged(m, 5), &oldest, string_lit("Sort oldest to newest entries."))) {
      m->flags = oldest ? m->flags | meta_flag_oldest_first : m->flags & ~(u32)meta_flag_oldest_first;
      // The feed's entries are sorted again by the new order as soon as the box is clicked.
      reader_sort_feed_entries(r, f);
      view_list_stale();  // the sort moves entries inside their pool
    }
    // Only RSS feeds get the enclosure options.
    if (rss) {
      space_y(ctx, 2);
      u32 hide = (m->flags & meta_flag_hide_enclosure) != 0;
      if (checkbox_u32(ctx, id_tagged(m, 6), &hide, string_lit("Hide enclosure.")))
        m->flags = hide ? m->flags | meta_flag_hide_enclosure : m->flags & ~(u32)meta_flag_hide_enclosure;
      space_y(ctx, 2);
      u32 draw = (m->flags & meta_flag_draw_enclosure_image) != 0;
      if (checkbox_u32(ctx, id_tagged(m, 7), &draw, string_lit("Draw enclosure image.")))
        m->flags = draw ? m->flags | meta_flag_draw_enclosure_image : m->flags & ~(u32)meta_flag_draw_enclosure_image;
    }
    settings_common_tail(a, r, f, m);
  }
  page_end(a);
}

void ui_view_rss_settings(app *a, reader *r) {
  PROFILE_ZONE(zone_ui_view_rss_settings);
  settings_page(a, r, true);
}

void ui_view_atom_settings(app *a, reader *r) {
  PROFILE_ZONE(zone_ui_view_atom_settings);
  settings_page(a, r, false);
}

// ---- Log ---------------------------------------------------------------------------------

void ui_view_log(app *a, reader *) {
  PROFILE_ZONE(zone_ui_view_log);
  ui_context *ctx = a->ui;
  view_state *v = a->view;
  space_y(ctx, 4);
  // The caller's font is saved here and restored when the page ends.
  u32 previous = ui_font_set(ctx, font_verdana_20);
  row_begin(ctx);
  space_x(ctx, 2);
  ui_text(ctx, UI_ID_NONE, string_lit("Log"), 0, 0);
  space_x(ctx, 2);
  ui_parent_pop(ctx);
  space_y(ctx, 10);
  ui_font_set(ctx, font_verdana_16);
  row_begin(ctx);
  space_x(ctx, 2);
  // The checkbox's id is the address of the field it edits.
  checkbox_u32(ctx, (ui_id)(uintptr_t)&v->log_auto_scroll, &v->log_auto_scroll, string_lit("Auto scroll."));
  space_x(ctx, 2);
  ui_parent_pop(ctx);
  space_y(ctx, 10);
  ui_font_set(ctx, font_lucida_12);
  // The block fills the right panel's height and lines up a small margin next to the scroll view.
  ui_node *block = ui_node_create(ctx, UI_ID_NONE, ui_size_parent_content_make(), ui_size_fill_make(), ui_node_flag_stack_x);
  ui_parent_push(ctx, block);
  space_x(ctx, 2);
  ui_node *content = ui_scrollable_begin(ctx, id_log_scroll, ui_size_fill_make(), ui_size_parent_make(),
                                         ui_node_flag_scroll_x | ui_node_flag_scroll_y);
  // The log bypasses page_begin, so it resets its own offsets on a selection change and clears the
  // flag itself.
  if (v->selection_changed) {
    content->scroll[0] = 0;
    content->scroll[1] = 0;
    v->selection_changed = 0;
  }
  content->style = style_log;
  content->flags |= ui_node_flag_background;
  buffer text = log_last_text();
  // An empty log shows a placeholder rather than an empty node.
  if (text.used == 0) text = string_lit("No log entries.");
  ui_node *n = ui_node_create(ctx, UI_ID_NONE, ui_size_text_make(), ui_size_text_make(), ui_node_flag_text);
  n->style = ui_style_text;
  ui_node_set_text(ctx, n, text, false);  // the log's bytes never move
  ui_node_set_tag(n, string_lit("log"));
  // While auto scroll is on, the vertical offset is set to UI_UNBOUNDED every frame, so any scroll
  // by the user is overridden in the next frame.
  if (v->log_auto_scroll) content->scroll[1] = UI_UNBOUNDED;
  ui_scrollable_end(ctx);
  ui_parent_pop(ctx);
  // This restores the font that was set when the page began.
  ui_font_set(ctx, previous);
}
