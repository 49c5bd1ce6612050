// The SMTP server list.
#include <ostream>

#include "commands.h"
#include "output.h"

namespace listora::cli {

// Each server is checked for its ID before its name, and a match by ID returns at once. A server
// whose ID is `which` is therefore found even when another server carries that name. Name matches
// are only counted during the loop. The result is -1 when neither the ID nor the name matches.
std::ptrdiff_t FindServer(const SmtpServerList& list, const std::string& which) {
    std::ptrdiff_t byName = -1;
    int named = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const RSMTPHost h = list.at(i);
        // This return comes before any ambiguity check. For example, with servers [name "x", name
        // "x", ID "x"], index 2 is returned and no error is thrown.
        if (h.ID == which) return static_cast<std::ptrdiff_t>(i);
        if (ServerName(h) == which) {
            byName = static_cast<std::ptrdiff_t>(i);
            ++named;
        }
    }
    // This runs only when no ID matched. Two or more servers with the same shown name are refused
    // as a usage error rather than resolved to one of them.
    if (named > 1) throw UsageError("more than one SMTP server is named '" + which + "': give its ID");
    // byName holds the last name match. It is returned only when exactly one server had the name,
    // or as -1 when none did.
    return byName;
}

namespace {

// The first list holds the options that take a value, the second the bare flags. Run's completion
// output prints them in that order as withValue and flags.
const OptionSpec kServerOptions{
    {"name", "host", "port", "login", "password", "password-file", "sender-email", "security", "connections", "rate",
     "max-per-hour", "max-per-day", "max-per-connection", "window", "weight"},
    {"default", "keep-connection", "verp", "password-stdin", "chunking", "no-chunking", "use-in-sends",
     "not-in-sends"}};

// Only the options actually given overwrite fields, so EditServer's input, preloaded from the
// stored server, keeps every setting not named. Values are copied as the text given; range checks
// happen later in CheckInput, CheckSmtpServerInput and the list's add or edit.
void ApplyServerOptions(const Args& args, SmtpServerInput& input) {
    if (auto v = args.value("name")) input.name = *v;
    if (auto v = args.value("host")) input.host = *v;
    if (auto v = args.value("port")) input.port = *v;
    if (auto v = args.value("login")) input.login = *v;
    // With `plain` true, --password P is allowed next to --password-stdin and --password-file.
    // Giving two of them is a UsageError.
    if (auto v = PasswordFromOptions(args, true)) input.password = *v;
    if (auto v = args.value("sender-email")) input.senderEmail = *v;
    if (args.flag("default")) input.makeDefault = true;
    if (auto v = args.value("security")) input.security = *v;
    if (args.flag("keep-connection")) input.keepConnection = true;
    if (args.flag("verp")) input.verp = true;
    if (auto v = args.value("connections")) input.connections = *v;
    if (auto v = args.value("rate")) input.rate = *v;
    if (auto v = args.value("max-per-hour")) input.maxPerHour = *v;
    if (auto v = args.value("max-per-day")) input.maxPerDay = *v;
    if (auto v = args.value("max-per-connection")) input.maxPerConnection = *v;
    // The contradictory pairs are refused before any of them is applied; otherwise the later
    // assignment would silently win.
    if (args.flag("chunking") && args.flag("no-chunking"))
        throw UsageError("give --chunking or --no-chunking, not both");
    if (args.flag("use-in-sends") && args.flag("not-in-sends"))
        throw UsageError("give --use-in-sends or --not-in-sends, not both");
    // When neither --chunking nor --no-chunking is given, input.chunking keeps its earlier value,
    // which matters for edit.
    if (args.flag("chunking")) input.chunking = true;
    if (args.flag("no-chunking")) input.chunking = false;
    if (auto v = args.value("window")) input.window = *v;
    if (args.flag("use-in-sends")) input.useInSends = true;
    if (args.flag("not-in-sends")) input.useInSends = false;
    if (auto v = args.value("weight")) input.weight = *v;
}

// The port is checked here so a bad one is reported with the port's own message. An empty or blank
// port is skipped entirely. Everything else is left to CheckSmtpServerInput, whose refusal key is
// turned into catalogue text.
void CheckInput(const Workspace& ws, const SmtpServerInput& input) {
    if (!Trim(input.port).empty()) {
        const std::string p = Trim(input.port);
        // At most five digits keeps std::stoi inside int range and rejects signs and spaces. For
        // example, "65536" passes this test but fails the upper bound, "123456" fails the length,
        // and "0" fails the lower bound.
        const bool digits = p.size() <= 5 && p.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoi(p) < 1 || std::stoi(p) > 65535)
            throw UsageError("--port takes a port number from 1 to 65535, not '" + p + "'");
    }
    // A missing login or password is accepted, as when the editor's question is answered yes.
    // Anything else the check refuses is a value of an option: a usage error.
    if (const std::string refusal = CheckSmtpServerInput(input); !refusal.empty()) {
        // If the catalogue has no text for the key, the key itself becomes the message.
        const std::string text = ws.text(refusal);
        throw UsageError(text.empty() ? refusal : text);
    }
}

// Everything of a server but its password.
JsonObject ServerJson(const RSMTPHost& h, bool isDefault) {
    // The password is reduced to "(set)" or "(none)". Only whether it is empty is revealed.
    JsonObject o;
    o.add("id", h.ID).add("name", ServerName(h)).add("host", h.host).add("port", h.port);
    o.add("login", h.userLogin).add("password", h.userPsw.empty() ? "(none)" : "(set)");
    o.add("senderEmail", h.defaultEmail)
        .add("security", h.security)
        .add("keepConnection", h.keepConnection)
        .add("verp", h.verp);
    o.add("connections", h.connections).add("rate", h.rate).add("maxPerHour", h.maxPerHour);
    o.add("maxPerDay", h.maxPerDay).add("maxPerConnection", h.maxPerConnection).add("default", isDefault);
    o.add("chunking", h.chunking).add("window", h.window).add("useInSends", h.useInSends).add("weight", h.weight);
    return o;
}

// This takes no positional arguments. The default index is compared with every position, so at
// most one server is marked. JSON output lists every setting but the password; text output is one
// tab-separated line per server.
void ListServers(Context& ctx, const Args& args) {
    args.expectPositional(0, 0);
    const SmtpServerList& list = ctx.ws.smtp;
    const std::ptrdiff_t def = list.defaultIndex();
    if (OutputFormat(args) == Format::Json) {
        // Each server's object is added in list order to the array written on ctx.out.
        JsonArray array(ctx.out);
        for (std::size_t i = 0; i < list.size(); ++i)
            array.add(ServerJson(list.at(i), static_cast<std::ptrdiff_t>(i) == def));
        return;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const RSMTPHost h = list.at(i);
        // A rate of 0 prints "no rate limit", and an empty login prints "(no login)". The ID goes
        // last so a script can cut it out and pass it to the NAME|ID commands.
        ctx.out << (static_cast<std::ptrdiff_t>(i) == def ? "* " : "  ") << TsvField(ServerName(h)) << '\t' << h.host
                << ':' << h.port << '\t' << h.security << '\t'
                << (h.userLogin.empty() ? "(no login)" : TsvField(h.userLogin)) << '\t'
                << (h.rate ? std::to_string(h.rate) + "/s" : std::string("no rate limit")) << '\t' << h.ID << '\n';
    }
}

// This takes exactly one NAME|ID. Refuse never returns, so `at` is a valid index after the check.
// The JSON object is built for both formats but printed only for --json.
void ShowServer(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    const std::ptrdiff_t at = FindServer(ctx.ws.smtp, args.positional()[0]);
    if (at < 0) Refuse(ctx.ws, "msg-SMTP05");
    const RSMTPHost h = ctx.ws.smtp.at(static_cast<std::size_t>(at));
    const JsonObject o = ServerJson(h, at == ctx.ws.smtp.defaultIndex());
    if (OutputFormat(args) == Format::Json) {
        ctx.out << o.str() << '\n';
        return;
    }
    // The keys are spelled as the option names of 'servers add', unlike the camel-case JSON keys.
    // Numbers and booleans become text ("yes"/"no") for the two-column table.
    const std::pair<const char*, std::string> settings[] = {
        {"id", h.ID},
        {"name", ServerName(h)},
        {"host", h.host},
        {"port", std::to_string(h.port)},
        {"login", h.userLogin},
        {"password", h.userPsw.empty() ? "(none)" : "(set)"},
        {"sender-email", h.defaultEmail},
        {"security", h.security},
        {"keep-connection", h.keepConnection ? "yes" : "no"},
        {"verp", h.verp ? "yes" : "no"},
        {"connections", std::to_string(h.connections)},
        {"rate", std::to_string(h.rate)},
        {"max-per-hour", std::to_string(h.maxPerHour)},
        {"max-per-day", std::to_string(h.maxPerDay)},
        {"max-per-connection", std::to_string(h.maxPerConnection)},
        {"chunking", h.chunking ? "yes" : "no"},
        {"window", std::to_string(h.window)},
        {"use-in-sends", h.useInSends ? "yes" : "no"},
        {"weight", std::to_string(h.weight)},
        {"default", at == ctx.ws.smtp.defaultIndex() ? "yes" : "no"},
    };
    TableWriter table(ctx.out, Format::Text, {"setting", "value"});
    for (const auto& [name, value] : settings) table.row({name, value});
}

// makeDefault starts false so only --default asks for it. The steps run in order: options, then
// checks, then the add, then the write. A failure before the write leaves smtp.vdb unchanged.
void AddServer(Context& ctx, const Args& args) {
    args.expectPositional(0, 0);
    SmtpServerInput input;
    input.makeDefault = false;
    ApplyServerOptions(args, input);
    CheckInput(ctx.ws, input);
    try {
        // A ConversionError from the list becomes a UsageError. That way a bad option value exits
        // with 2, not with the 1 that main gives an uncaught ConversionError.
        ctx.ws.smtp.add(input, ctx.ws.environment());
    } catch (const ConversionError& e) {
        throw UsageError(e.what());
    }
    ctx.ws.writeSmtpServers();
}

// The input is filled first from the stored server via inputFor, and only then overlaid by the
// given options. This is what lets absent options keep their values.
void EditServer(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    const std::ptrdiff_t at = FindServer(ctx.ws.smtp, args.positional()[0]);
    if (at < 0) Refuse(ctx.ws, "msg-SMTP05");
    SmtpServerInput input = ctx.ws.smtp.inputFor(static_cast<std::size_t>(at));
    ApplyServerOptions(args, input);
    CheckInput(ctx.ws, input);
    try {
        ctx.ws.smtp.edit(at, input);
    } catch (const ConversionError& e) {
        throw UsageError(e.what());
    }
    ctx.ws.writeSmtpServers();
}

void DeleteServer(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    // FindServer's -1 for an unknown server is passed straight to remove. The refusal key remove
    // returns is the only report. An empty key means done, and only then is smtp.vdb written.
    const std::string refusal = ctx.ws.smtp.remove(FindServer(ctx.ws.smtp, args.positional()[0]));
    if (!refusal.empty()) Refuse(ctx.ws, refusal);
    ctx.ws.writeSmtpServers();
}

void DefaultServer(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    // This works like DeleteServer. setDefault gets the found index, or -1, and answers with a
    // refusal key, empty on success.
    const std::string refusal = ctx.ws.smtp.setDefault(FindServer(ctx.ws.smtp, args.positional()[0]));
    if (!refusal.empty()) Refuse(ctx.ws, refusal);
    ctx.ws.writeSmtpServers();
}

}  // namespace

// The add and edit commands share kServerOptions and the same synopsis text. 'servers' and
// 'servers show' accept only the --json flag, and delete and default accept no options.
std::vector<Command> ServerCommands() {
    const std::string options =
        "--name N --host H [--port N] [--login L] [--password-stdin | --password-file FILE | --password P]\n"
        "     [--sender-email E] [--default]\n"
        "     [--security starttls-if-offered|starttls|tls|none] [--keep-connection] [--connections N]\n"
        "     [--rate N] [--max-per-hour N] [--max-per-day N] [--max-per-connection N] [--verp]\n"
        "     [--chunking | --no-chunking] [--window N] [--use-in-sends | --not-in-sends] [--weight N]";
    return {
        {"servers",
         "[--json]",
         "Lists the SMTP servers: the default marked with '*', the name, a tab, host:port, a\n"
         "tab, the security, a tab, the login, a tab, the rate limit, a tab, the server's ID.\n"
         "--json gives every setting but the password.\n",
         {{}, {"json"}},
         ListServers},
        {"servers show",
         "NAME|ID [--json]",
         "Shows every setting of an SMTP server but its password (\"(set)\" or \"(none)\").\n",
         {{}, {"json"}},
         ShowServer},
        {"servers add", options,
         "Adds an SMTP server. It becomes the default with --default, and always when there is\n"
         "no default yet. The port is 25 when not given. --security: STARTTLS when offered (the\n"
         "default; with a login it is required, so the login never travels in the clear),\n"
         "STARTTLS required, TLS from the start (port 465), or none (no encryption: the login\n"
         "travels unencrypted). --keep-connection sends\n"
         "all messages of a send over one connection; --connections N (1 to 8) sends over N\n"
         "at once; --rate N sends at most N messages a second (0: no limit). --max-per-hour and\n"
         "--max-per-day cap the messages through this server (counted across sends; a send that\n"
         "reaches a cap pauses), --max-per-connection opens a new connection after N messages\n"
         "(0: no cap). --verp gives each letter an envelope sender of its own\n"
         "(sender+ls.TAG.PLACE.SIGNATURE@domain), so that a bounce for a forwarded address\n"
         "still finds its subscriber: only for a server whose mailbox takes '+' addresses.\n"
         "Where the server offers CHUNKING and PIPELINING, letters go with BDAT, up to --window N\n"
         "(1 to 1000, default 32) written one after another without waiting for a reply;\n"
         "--no-chunking sends with DATA, one reply wait a letter. --use-in-sends puts the server\n"
         "in the relay pool: a send uses every such server (the default server alone when none\n"
         "is), each getting letters in proportion to its --weight (1 to 100, default 1).\n"
         "The password is read from the first line of standard input\n"
         "(--password-stdin) or of FILE; --password P works too, but ps and the shell's history\n"
         "show it. LISTORA_SMTP_PASSWORD, when set, is used by sends instead of the stored\n"
         "password. A bad value of an option is a usage error (exit status 2). Writes smtp.vdb.\n",
         kServerOptions, AddServer},
        {"servers edit", "NAME|ID [options of 'servers add']",
         "Changes an SMTP server; options that are not given keep their values. --default makes\n"
         "it the only default; the default server stays the default. Writes smtp.vdb.\n",
         kServerOptions, EditServer},
        {"servers delete",
         "NAME|ID",
         "Removes an SMTP server. When the default goes, the first remaining server becomes the\n"
         "default. Writes smtp.vdb.\n",
         {},
         DeleteServer},
        {"servers default", "NAME|ID", "Makes an SMTP server the only default. Writes smtp.vdb.\n", {}, DefaultServer},
    };
}

}  // namespace listora::cli
