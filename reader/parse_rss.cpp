// RSS 0.9x, 1.0 (after reshaping) and 2.0: the channel's elements and its items.
#include "reader/feed_parse_internal.h"

// Names written in place are measured when compiled: every element of every item is asked for
// several.
#define rss_is(n, name) xml_is_element((n), string_lit(name))

struct rss_feed_field {
  buffer name;
  buffer feed_rss::*field;
};

static const rss_feed_field rss_channel_texts[] = {
    {string_lit("title"), &feed_rss::title},
    {string_lit("link"), &feed_rss::link},
    {string_lit("description"), &feed_rss::description},
    {string_lit("language"), &feed_rss::language},
    {string_lit("copyright"), &feed_rss::copyright},
    {string_lit("managingEditor"), &feed_rss::managingEditor},
    {string_lit("webMaster"), &feed_rss::webMaster},
    {string_lit("generator"), &feed_rss::generator},
    {string_lit("docs"), &feed_rss::docs},
    {string_lit("rating"), &feed_rss::rating},
};

static const rss_feed_field rss_image_texts[] = {
    {string_lit("url"), &feed_rss::image_url},
    {string_lit("title"), &feed_rss::image_title},
    {string_lit("link"), &feed_rss::image_link},
    {string_lit("description"), &feed_rss::image_description},
};

static const rss_feed_field rss_text_input_texts[] = {
    {string_lit("title"), &feed_rss::textInput_title},
    {string_lit("description"), &feed_rss::textInput_description},
    {string_lit("name"), &feed_rss::textInput_name},
    {string_lit("link"), &feed_rss::textInput_link},
};

// Sets the field the table names for the element; false when the table has no such name.
static bool rss_set_named(feed_parse_context *c, feed_rss *s, const rss_feed_field *table, u32 n, const xml_node *e) {
  for (u32 i = 0; i < n; ++i) {
    if (!xml_is_element(e, table[i].name)) continue;
    reader_set_string_from_node(c->r, c->scratch, &(s->*table[i].field), e);
    return true;
  }
  return false;
}

// Children of "image" or "textInput"; each child's text lives only while it is handled.
template <class F>
static void rss_each_child(feed_parse_context *c, const xml_node *parent, F handle) {
  for (xml_node *n = xml_first_child_element(parent); n; n = xml_next_sibling_element(n)) {
    buffer_mark mark = buffer_mark_begin(c->scratch);
    handle(n);
    buffer_mark_rollback(&mark);
  }
}

static const char *const rss_day_names[7] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                             "Friday", "Saturday", "Sunday"};

static bool rss_has_digit(buffer text) {
  for (u64 i = 0; i < text.used; ++i)
    if (char_is_digit(text.data[i])) return true;
  return false;
}

// Whether the element gives the item its text, the description: every "description" does, and
// "content:encoded" while none has given one (filled false). Read in document order, a text that
// is not empty replaces the one before.
static bool rss_gives_text(const xml_node *n, bool filled) {
  return rss_is(n, "description") || (!filled && rss_is(n, "content:encoded"));
}

// ---- Reading an item before it is built ---------------------------------------------------
// Quiet, each text as the entry would take it; the verdict asks for each only as it needs it.

// The item's date, which its entry takes: its last "pubDate", else its last "dc:date" (RSS 1.0
// dates its items this way).
static date rss_read_date(feed_parse_context *c, const xml_node *item, date *published) {
  *published = date{};  // an RSS item has one date
  date pub = {}, dc_date = {};
  for (xml_node *n = xml_first_child_element(item); n; n = xml_next_sibling_element(n)) {
    bool is_pub = rss_is(n, "pubDate");
    if (is_pub || rss_is(n, "dc:date")) feed_read_date(c, n, is_pub ? &pub : &dc_date);
  }
  return date_is_zero(pub) ? dc_date : pub;
}

static buffer rss_read_text(feed_parse_context *c, const xml_node *item) {
  buffer text = {}, read = {};
  for (xml_node *n = xml_first_child_element(item); n; n = xml_next_sibling_element(n)) {
    if (!rss_gives_text(n, text.used)) continue;
    if (!feed_node_text(c->scratch, n, &read, true)) c->key_unread = true;
    else if (feed_text_replaces(text, read)) text = read;
  }
  return text;
}

static buffer rss_read_link(feed_parse_context *c, const xml_node *item) {
  return feed_read_last(c, item, string_lit("link"));
}

static buffer rss_read_title(feed_parse_context *c, const xml_node *item) {
  return feed_read_last(c, item, string_lit("title"));
}

static const feed_item_reader rss_item_reader = {rss_read_date, string_lit("guid"), rss_read_link, rss_read_title,
                                                 rss_read_text};

// ---- Building an item --------------------------------------------------------------------

struct rss_entry_field {
  buffer name;
  buffer entry_rss::*field;
};

static const rss_entry_field rss_item_texts[] = {
    {string_lit("title"), &entry_rss::title},
    {string_lit("link"), &entry_rss::link},
    {string_lit("author"), &entry_rss::author},
    {string_lit("comments"), &entry_rss::comments},
};

static void rss_parse_item(feed_parse_context *c, const xml_node *item) {
  reader *r = c->r;
  feed_entry_start start;
  entry *e = feed_begin_entry(c, rss_item_reader, item, &start);
  if (!e) return;
  entry_rss *s = &e->rss;
  s->pubDate = start.item_date;
  bool stored = true;
  for (xml_node *n = xml_first_child_element(item); n; n = xml_next_sibling_element(n)) {
    buffer_mark scratch_mark = buffer_mark_begin(c->scratch);
    bool named = false;
    for (const rss_entry_field &t : rss_item_texts) {
      if (!xml_is_element(n, t.name)) continue;
      stored &= feed_set_text(c, &(s->*t.field), n);
      named = true;
      break;
    }
    if (named) {
    } else if (rss_gives_text(n, s->description.used)) {
      stored &= feed_set_text(c, &s->description, n);
    } else if (rss_is(n, "category")) {
      category k = {};
      // A category that does not fit is left out; the item keeps the rest.
      if (feed_node_text(c->scratch, n, &k.term))
        reader_add_category_link(r, &k, link_kind_rss_entry_category, e->id, &s->category_count);
    } else if (rss_is(n, "enclosure")) {
      buffer url = feed_attribute(n, "url"), type = feed_attribute(n, "type");
      if (url.used) stored &= feed_set_string(r, &s->enclosure_url, url);
      if (type.used) stored &= feed_set_string(r, &s->enclosure_type, type);
      if (xml_find_attribute(n, string_lit("length"))) s->enclosure_length = feed_parse_s64(feed_attribute(n, "length"));
    } else if (rss_is(n, "guid")) {
      bool set = false;
      stored &= feed_set_text(c, &s->guid, n, &set);
      xml_node *permalink = xml_find_attribute(n, string_lit("isPermaLink"));
      if (set)
        s->isPermaLink = !permalink || string_equal(string_from_bytes(permalink->value.data, permalink->value.used),
                                                    string_lit("true"));
    } else if (rss_is(n, "pubDate") || rss_is(n, "dc:date")) {
      // Its date was read by the verdict; read again, it says what is wrong with it.
      buffer said = {};
      feed_node_text(c->scratch, n, &said);
    } else if (rss_is(n, "source")) {
      stored &= feed_set_text(c, &s->source, n);
      buffer url = feed_attribute(n, "url");
      if (url.used) stored &= feed_set_string(r, &s->source_url, url);
    }
    buffer_mark_rollback(&scratch_mark);
  }
  feed_finish_entry(c, e, start, stored);
}

static void rss_parse_channel_child(feed_parse_context *c, const xml_node *n) {
  reader *r = c->r;
  feed *f = c->f;
  feed_rss *s = &f->rss;
  buffer text = {};
  if (rss_set_named(c, s, rss_channel_texts, array_count(rss_channel_texts), n)) return;
  if (rss_is(n, "item")) {
    rss_parse_item(c, n);
  } else if (rss_is(n, "pubDate")) {
    // A channel date that cannot be read is no date: it must not pin pubDate in the far future.
    if (feed_node_text(c->scratch, n, &text) && text.used) s->pubDate = feed_date_later(s->pubDate, feed_date_from_text(text));
  } else if (rss_is(n, "category")) {
    category k = {};
    if (feed_node_text(c->scratch, n, &k.term))
      reader_add_category_link(r, &k, link_kind_rss_feed_category, f->id, &s->category_count);
  } else if (rss_is(n, "cloud")) {
    static const rss_feed_field attributes[] = {
        {string_lit("domain"), &feed_rss::cloud_domain},
        {string_lit("path"), &feed_rss::cloud_path},
        {string_lit("registerProcedure"), &feed_rss::cloud_registerProcedure},
        {string_lit("protocol"), &feed_rss::cloud_protocol},
    };
    for (const rss_feed_field &a : attributes) {
      buffer value = feed_attribute(n, a.name);
      if (value.used) feed_set_string(r, &(s->*a.field), value);
    }
    if (xml_find_attribute(n, string_lit("port"))) s->cloud_port = feed_parse_s32(feed_attribute(n, "port"));
  } else if (rss_is(n, "ttl")) {
    if (feed_node_text(c->scratch, n, &text)) s->ttl = feed_parse_s32(text);
  } else if (rss_is(n, "image")) {
    rss_each_child(c, n, [&](const xml_node *child) {
      if (rss_set_named(c, s, rss_image_texts, array_count(rss_image_texts), child)) return;
      buffer value = {};
      if (!feed_node_text(c->scratch, child, &value)) return;
      if (rss_is(child, "width")) s->image_width = feed_parse_s32(value);
      if (rss_is(child, "height")) s->image_height = feed_parse_s32(value);
    });
  } else if (rss_is(n, "textInput")) {
    rss_each_child(c, n, [&](const xml_node *child) {
      rss_set_named(c, s, rss_text_input_texts, array_count(rss_text_input_texts), child);
    });
  } else if (rss_is(n, "skipHours")) {
    rss_each_child(c, n, [&](const xml_node *child) {
      buffer value = {};
      if (!rss_is(child, "hour") || !feed_node_text(c->scratch, child, &value) || !rss_has_digit(value)) return;
      s64 hour = feed_parse_s64(value);
      if (hour >= 0 && hour <= 23) s->skipHours[hour] = 1;
    });
  } else if (rss_is(n, "skipDays")) {
    rss_each_child(c, n, [&](const xml_node *child) {
      buffer value = {};
      if (!rss_is(child, "day") || !feed_node_text(c->scratch, child, &value)) return;
      for (u32 d = 0; d < 7; ++d)
        if (string_equal(value, string_from_bytes(rss_day_names[d], string_length(rss_day_names[d])))) s->skipDays[d] = 1;
    });
  }
  // "lastBuildDate" and everything else are ignored.
}

void rss_parse_channel(feed_parse_context *c, xml_node *channel, buffer url) {
  if (!feed_parse_begin(c, feed_type_rss, url)) return;
  for (xml_node *n = xml_first_child_element(channel); n; n = xml_next_sibling_element(n)) {
    buffer_mark mark = buffer_mark_begin(c->scratch);
    rss_parse_channel_child(c, n);
    buffer_mark_rollback(&mark);
  }
  feed_judge_again(c, rss_parse_item);
  feed_rss *s = &c->f->rss;
  s->newest_date = feed_threshold_after(c, s->newest_date);
}
