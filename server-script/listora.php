<?php
/*
 * Listora web-site script: collects subscriptions and unsubscription requests from the forms and
 * the unsubscribe links, and hands them to the Listora program when it checks.
 *
 * Upload this one file to your site (PHP 7.4 or later, no database) and set the configuration
 * below, or put the same assignments into a file "listora.config.php" next to this one. Make the
 * password hash with:
 *
 *     php -r 'echo password_hash("your password", PASSWORD_DEFAULT), "\n";'
 *
 * The profile in the program gets this script's address, the account and the password. The
 * program's "Form codes" page (or `listora-cli forms ID --config`) shows the lines to paste into
 * the configuration: this script's address (public_url), each profile's link secret and, with
 * sealing, its key.
 *
 * The program posts every step of a check, with the password in the first request's body only.
 * A GET with the password in its query (a program of an earlier version) is still answered, but
 * then every access log of the host keeps the password.
 */

// ---- configuration ------------------------------------------------------------------------
$config = [
    'account' => 'admin',                      // the "Name" of the profile's account
    'password_hash' => '',                     // password_hash() of the profile's password
    'profiles' => ['MyList'],                  // the profile IDs this script serves
    'data_dir' => '',                          // '' : "listora-data" beside the web root when that
                                               // folder may be written, else in this script's folder
    'thanks_url' => '',                        // where to send a subscriber afterwards ('' : a plain page)
    'goodbye_url' => '',                       // offered after an unsubscription ('' : none)
    'max_field_length' => 255,                 // bytes kept of each form field
    'honeypot_field' => 'listora_hp',          // a hidden field people leave empty; robots fill it

    // Confirmed opt-in: a subscription waits until its owner opens the link of a confirmation
    // mail (sent with PHP's mail()). Unconfirmed ones are forgotten after 7 days.
    'confirm' => true,
    'public_url' => '',                        // this script's address, e.g. 'https://example.com/listora.php':
                                               // needed for the links in mails (never taken from a request)
    'mail_from' => '',                         // From of the confirmation mails ('' : listora@ + public_url's host)
    // A visitor below is one IPv4 address, or one IPv6 network of 64 bits (/64), which is what one
    // line or one host is given.
    'mails_per_ip_per_hour' => 5,              // confirmation mails a visitor may cause in an hour
    'max_confirmations_per_hour' => 100,       // confirmation mails the whole site sends in an hour, at most
    'posts_per_ip_per_hour' => 30,             // subscriptions a visitor may post in an hour without confirmation
    'queue_cap' => 100000,                     // waiting entries per list; beyond: "try again later"
    'login_failures_per_hour' => 10,           // wrong passwords from one address before a lock-out
    'max_password_checks_per_hour' => 50,      // wrong passwords taken from all addresses together in an
                                               // hour; then every password is refused until the hour ends

    // Pasted from the program, one line per profile:
    'link_secrets' => [],                      // $config['link_secrets']['MyList'] = '...';
    'seal_keys' => [],                         // $config['seal_keys']['MyList'] = '...';
];
// -------------------------------------------------------------------------------------------

umask(0077);
if (is_file(__DIR__ . '/listora.config.php')) {
    // Without "<?php" first PHP would send the file, secrets and all, to whoever asks: it is not
    // read, and nothing is done until it is mended.
    $head = (string)@file_get_contents(__DIR__ . '/listora.config.php', false, null, 0, 5);
    if (strtolower($head) !== '<?php') {
        http_response_code(500);
        header('Content-Type: text/plain; charset=utf-8');
        echo "This site's list script is not set up yet: its file listora.config.php must begin with the line <?php.\n";
        exit;
    }
    include __DIR__ . '/listora.config.php';
}
if ($config['data_dir'] === '') {
    // Outside the document root nothing stored can be fetched by its address at all.
    $root = realpath((string)($_SERVER['DOCUMENT_ROOT'] ?? '')) ?: __DIR__;
    $outside = dirname($root) . '/listora-data';
    $config['data_dir'] = (is_dir($outside) ? is_writable($outside) : is_writable(dirname($root)))
        ? $outside : __DIR__ . '/listora-data';
}

const LISTORA_SEPARATOR = "\x03";
// The first line of every stored file: fetched by its address, the file runs and ends at once, so
// no web server hands out what it holds, whatever its configuration.
const LISTORA_GUARD = '<?php exit; ?>';
const LISTORA_RECORD_END = "\x05";
const LISTORA_PENDING_SECONDS = 7 * 86400;
const LISTORA_SESSION_SECONDS = 900;
const LISTORA_FIELDS = [
    'userEmail' => 'email', 'userName' => 'name', 'userCompany' => 'company',
    'userPassword' => 'psw',
    'userSect0' => 'sect0', 'userSect1' => 'sect1', 'userSect2' => 'sect2', 'userSect3' => 'sect3',
    'userSect4' => 'sect4', 'userSect5' => 'sect5', 'userSect6' => 'sect6', 'userSect7' => 'sect7',
    'userSect8' => 'sect8', 'userSect9' => 'sect9',
];
const LISTORA_KEYS = ['ID', 'email', 'name', 'company', 'psw', 'category', 'date', 'sect0', 'sect1',
    'sect2', 'sect3', 'sect4', 'sect5', 'sect6', 'sect7', 'sect8', 'sect9', 'status'];

final class ListoraBusy extends RuntimeException
{
}

// The configuration lacks something a request needs; the owner is told in the error log.
final class ListoraSetup extends RuntimeException
{
}

function listora_param(string $name): string
{
    if (isset($_POST[$name]) && is_string($_POST[$name])) {
        return $_POST[$name];
    }
    if (isset($_GET[$name]) && is_string($_GET[$name])) {
        return $_GET[$name];
    }
    return '';
}

function listora_is_post(): bool
{
    return ($_SERVER['REQUEST_METHOD'] ?? '') === 'POST';
}

// A field as it may be stored: no control characters, at most the configured length.
function listora_clean(string $value, int $max): string
{
    if (!preg_match('//u', $value)) {
        // Not UTF-8: a form on a page in Latin-1 sends "M\xfcller". Read such bytes as Latin-1.
        $value = preg_replace_callback('/[\x80-\xff]/', function ($m) {
            $b = ord($m[0]);
            return chr(0xc0 | ($b >> 6)) . chr(0x80 | ($b & 0x3f));
        }, $value);
    }
    $value = trim(preg_replace('/[\x00-\x1f\x7f]/', '', $value));
    if (strlen($value) <= $max) {
        return $value;
    }
    // Cut at a character boundary: half a UTF-8 character would garble the whole message.
    if (function_exists('mb_strcut')) {
        return mb_strcut($value, 0, $max, 'UTF-8');
    }
    $cut = substr($value, 0, $max);
    for ($i = 0; $i < 3 && $cut !== '' && !preg_match('//u', $cut); $i++) {
        $cut = substr($cut, 0, -1);
    }
    return $cut;
}

// A plain address: a dot-atom before the "@" and a host name after it. Quoted, escaped or routed
// forms ("a"@x, a%b@x, a!b@x) and address literals (a@[10.0.0.5]) are refused: each could reach
// another mailbox than the one it names, or one mailbox under many spellings.
function listora_valid_email(string $email): bool
{
    return $email !== '' && strlen($email) <= 254 && filter_var($email, FILTER_VALIDATE_EMAIL) !== false
        && preg_match('/^[A-Za-z0-9#$&\'*+\/=?^_`{|}~-]+(\.[A-Za-z0-9#$&\'*+\/=?^_`{|}~-]+)*@'
            . '[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+$/', $email) === 1;
}

// The address of a link or form. A "+" in a link that was not encoded arrives as a blank; where
// only the "+" makes a valid address, it is read as one.
function listora_email_param(array $config): string
{
    $email = listora_clean(listora_param('email'), (int)$config['max_field_length']);
    if (strpos($email, ' ') !== false && listora_valid_email(str_replace(' ', '+', $email))) {
        $email = str_replace(' ', '+', $email);
    }
    return $email;
}

// One record in the program's one-line form: key=value items joined by the character 3, an item
// quoted when it holds a blank, a control character, a double quote or the character 3.
function listora_record_text(array $record): string
{
    $fields = [];
    foreach (LISTORA_KEYS as $key) {
        $fields[$key] = $record[$key] ?? '';
    }
    return listora_items($fields);
}

// key=value items in the record's form, in the order given.
function listora_items(array $fields): string
{
    $items = [];
    foreach ($fields as $key => $value) {
        $item = $key . '=' . $value;
        if (preg_match('/[\x00-\x20"]/', $item)) {
            $item = '"' . str_replace('"', '""', $item) . '"';
        }
        $items[] = $item;
    }
    return implode(LISTORA_SEPARATOR, $items);
}

// What the program keeps as proof of consent, of the request under way: its time (UTC), the
// visitor's network address and the page the form was on. Prefixed with `$prefix` ("consentPost",
// "consentConfirm", "consent").
function listora_consent_items(string $prefix, bool $withPage): array
{
    $items = [$prefix . 'At' => gmdate('Y-m-d H:i:s'),
        $prefix . 'From' => explode('%', (string)($_SERVER['REMOTE_ADDR'] ?? ''), 2)[0]];
    if ($withPage) {
        $items['consentPage'] = listora_clean((string)($_SERVER['HTTP_REFERER'] ?? ''), 500);
    }
    return $items;
}

function listora_h(string $text): string
{
    return htmlspecialchars($text, ENT_QUOTES, 'UTF-8');
}

// A page for people. `$form` is HTML of the page's one form; `$redirect` sends a browser on
// after a subscription.
function listora_page(int $status, string $title, string $text, string $redirect = '', string $form = ''): void
{
    if ($redirect !== '' && $status === 200) {
        header('Location: ' . $redirect, true, 303);
        return;
    }
    http_response_code($status);
    header('Content-Type: text/html; charset=utf-8');
    header('Cache-Control: no-store');
    header("Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    header('Referrer-Policy: no-referrer');
    $t = listora_h($title);
    echo "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
        . "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>$t</title></head>\n"
        . "<body style=\"font-family: sans-serif; max-width: 36em; margin: 3em auto; padding: 0 1em\">"
        . "<h1>$t</h1><p>" . listora_h($text) . "</p>$form</body></html>\n";
}

// A form of hidden fields and one button that posts them back to this script: to its configured
// address when there is one, else to the path of this request.
function listora_button(array $config, array $fields, string $caption): string
{
    $action = (string)$config['public_url'] !== '' ? (string)$config['public_url']
        : strtok($_SERVER['REQUEST_URI'] ?? '', '?');
    $html = '<form method="post" action="' . listora_h($action) . '">';
    foreach ($fields as $name => $value) {
        $html .= '<input type="hidden" name="' . listora_h($name) . '" value="' . listora_h($value) . '">';
    }
    return $html . '<button type="submit" name="confirmed" value="1">' . listora_h($caption) . '</button></form>';
}

function listora_reply(string $text, int $status = 200): void
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    header('Cache-Control: no-store');
    echo $text;
}

function listora_b64url(string $bytes): string
{
    return rtrim(strtr(base64_encode($bytes), '+/', '-_'), '=');
}

// ---- stored files -------------------------------------------------------------------------

function listora_dir(array $config, string $sub = ''): string
{
    $dir = $config['data_dir'] . ($sub === '' ? '' : '/' . $sub);
    if (!is_dir($dir) && !@mkdir($dir, 0700, true) && !is_dir($dir)) {
        throw new RuntimeException('the data folder cannot be created: ' . $dir);
    }
    if ($sub === '' && !is_file($dir . '/.htaccess')) {
        @file_put_contents($dir . '/.htaccess', "Require all denied\nDeny from all\n");
    }
    return $dir;
}

// A small stored value: the guard line, then the text.
function listora_read_small(string $file): ?string
{
    $text = @file_get_contents($file);
    if ($text === false) {
        return null;
    }
    $guard = LISTORA_GUARD . "\n";
    return strncmp($text, $guard, strlen($guard)) === 0 ? substr($text, strlen($guard)) : $text;
}

// A temporary file beside `$file`, named ".php" too, so that it can never be fetched as text.
function listora_temp_name(string $file): string
{
    return $file . '.' . bin2hex(random_bytes(8)) . '.tmp.php';
}

function listora_write_small(string $file, string $text): void
{
    $temp = listora_temp_name($file);
    $text = LISTORA_GUARD . "\n" . $text;
    if (file_put_contents($temp, $text) !== strlen($text) || !rename($temp, $file)) {
        @unlink($temp);
        throw new RuntimeException('cannot write ' . $file);
    }
    @chmod($file, 0600);
}

function listora_json(array $value): string
{
    $json = json_encode($value, JSON_INVALID_UTF8_SUBSTITUTE);
    if ($json === false) {
        throw new RuntimeException('cannot encode ' . json_last_error_msg());
    }
    return $json;
}

// The script's own key, made on first use: it signs sessions and confirmation links and names
// what is stored per address without the address.
function listora_local_key(array $config): string
{
    static $key = null;
    if ($key !== null) {
        return $key;
    }
    $file = listora_dir($config) . '/script.key.php';
    if (!is_file($file)) {
        $fh = @fopen($file, 'x');
        if ($fh !== false) {
            fwrite($fh, LISTORA_GUARD . "\n" . bin2hex(random_bytes(32)) . "\n");
            fclose($fh);
            @chmod($file, 0600);
        }
    }
    for ($i = 0; $i < 50; $i++) {
        $hex = trim((string)listora_read_small($file));
        if (strlen($hex) === 64) {
            return $key = hex2bin($hex);
        }
        usleep(10000);  // another request is writing it this moment
    }
    throw new RuntimeException('the script key cannot be read');
}

// An exclusive lock, held until the handle goes.
function listora_lock(string $file)
{
    $fh = fopen($file, 'c');
    if ($fh === false || !flock($fh, LOCK_EX)) {
        throw new RuntimeException('cannot lock ' . $file);
    }
    return $fh;
}

function listora_hash_of(array $config, string $what): string
{
    return hash_hmac('sha256', $what, listora_local_key($config));
}

// What is stored of an address is named by the profile and an HMAC of the address, never by the
// address: `$folder/$prefix<profile>-<hmac>.php`.
function listora_address_name(array $config, string $folder, string $prefix, string $profile, string $email): string
{
    return listora_dir($config, $folder) . '/' . $prefix . strtolower($profile) . '-'
        . listora_hash_of($config, strtolower($email)) . '.php';
}

function listora_address_file(array $config, string $profile, string $email): string
{
    return listora_address_name($config, 'addresses', '', $profile, $email);
}

// ---- links ---------------------------------------------------------------------------------

// An address sealed into a link, so that no log of the site keeps it: the fields joined by line
// feeds, encrypted and authenticated with keys derived from `$secret` (a synthetic IV: the first
// 16 bytes of an HMAC of the fields, then the fields XORed with an HMAC-SHA256 key stream). Only
// HMAC-SHA256 is used, which every PHP has; the program makes the same tokens with the profile's
// link secret.
function listora_token_stream(string $secret, string $iv, int $length): string
{
    $key = hash_hmac('sha256', 'listora token stream', $secret, true);
    $stream = '';
    for ($i = 0; strlen($stream) < $length; $i++) {
        $stream .= hash_hmac('sha256', $iv . pack('N', $i), $key, true);
    }
    return substr($stream, 0, $length);
}

function listora_token_iv(string $secret, string $plain): string
{
    return substr(hash_hmac('sha256', $plain, hash_hmac('sha256', 'listora token mac', $secret, true), true), 0, 16);
}

function listora_seal_token(string $secret, array $fields): string
{
    $plain = implode("\n", $fields);
    $iv = listora_token_iv($secret, $plain);
    return listora_b64url($iv . ($plain ^ listora_token_stream($secret, $iv, strlen($plain))));
}

// The fields of a token made with `$secret`, or null when it was not (forged, cut, another key).
function listora_open_token(string $secret, string $token): ?array
{
    if ($secret === '' || strlen($token) < 24 || strlen($token) > 1400 || !preg_match('/^[A-Za-z0-9_-]+$/', $token)) {
        return null;
    }
    $bytes = base64_decode(strtr($token, '-_', '+/'), true);
    if ($bytes === false || strlen($bytes) <= 16) {
        return null;
    }
    $iv = substr($bytes, 0, 16);
    $cipher = substr($bytes, 16);
    $plain = $cipher ^ listora_token_stream($secret, $iv, strlen($cipher));
    return hash_equals(listora_token_iv($secret, $plain), $iv) ? explode("\n", $plain) : null;
}

// The unsubscribe token of an address: HMAC-SHA256 over the profile and the address in lower
// case, url-safe base64. The program makes the same with the profile's link secret.
function listora_unsub_token(string $key, string $profile, string $email): string
{
    return listora_b64url(hash_hmac('sha256', $profile . "\n" . strtolower($email), $key, true));
}

function listora_link_secret(array $config, string $profile): string
{
    $hex = (string)($config['link_secrets'][$profile] ?? '');
    return preg_match('/^[0-9a-f]{64}$/i', $hex) ? hex2bin($hex) : '';
}

// The address an unsubscribe request names with a valid token, '' without one. A token of this
// version holds the address; a link of earlier versions names it in the clear beside its HMAC.
function listora_unsub_address(array $config, string $profile, bool &$legacy): string
{
    $token = listora_param('token');
    $legacy = false;
    foreach ([listora_link_secret($config, $profile), listora_local_key($config)] as $key) {
        $fields = listora_open_token($key, $token);
        if ($fields !== null && count($fields) === 3 && $fields[0] === 'unsubscribe' && $fields[1] === $profile
            && listora_valid_email($fields[2])) {
            return $fields[2];
        }
    }
    $email = listora_email_param($config);
    if (listora_valid_email($email) && listora_unsub_token_ok($config, $profile, $email, $token)) {
        $legacy = true;
        return $email;
    }
    return '';
}

// The link of the program's test letters: a token that names the profile and no address. Its page
// shows where the letters' links lead and changes nothing, however it is opened.
function listora_is_test_link(array $config, string $profile): bool
{
    $token = listora_param('token');
    if ($token === '') {
        return false;
    }
    foreach ([listora_link_secret($config, $profile), listora_local_key($config)] as $key) {
        $fields = $key === '' ? null : listora_open_token($key, $token);
        if ($fields !== null && count($fields) === 2 && $fields[0] === 'test-unsubscribe' && $fields[1] === $profile) {
            return true;
        }
    }
    return false;
}

function listora_unsub_token_ok(array $config, string $profile, string $email, string $token): bool
{
    if ($token === '') {
        return false;
    }
    // The program signs the links of its messages with the shared secret; the links of this
    // script's own mails are signed with that too, or with the script's key before it is set.
    foreach ([listora_link_secret($config, $profile), listora_local_key($config)] as $key) {
        if ($key !== '' && hash_equals(listora_unsub_token($key, $profile, $email), $token)) {
            return true;
        }
    }
    return false;
}

// The token of one confirmation: it names the pending subscription by its nonce, so that a link
// confirms only the subscription it was mailed for.
function listora_confirm_token(array $config, string $profile, string $email, string $nonce): string
{
    return listora_b64url(hash_hmac('sha256', "confirm\n" . $profile . "\n" . strtolower($email) . "\n" . $nonce,
        listora_local_key($config), true));
}

// The script's own address for the links of mails. Never taken from the request: a visitor
// chooses the Host header, and a link to the visitor's host would hand the token over.
function listora_script_url(array $config): string
{
    $url = (string)$config['public_url'];
    if (!preg_match('~^https?://[^/?#\s]+/~', $url)) {
        throw new ListoraSetup("set 'public_url' to this script's address, e.g. 'https://example.com/listora.php'");
    }
    return $url;
}

function listora_send_mail(array $config, string $to, string $subject, string $body): bool
{
    $from = (string)$config['mail_from'];
    if ($from === '') {
        $from = 'listora@' . trim((string)parse_url(listora_script_url($config), PHP_URL_HOST), '[]');
    }
    $headers = "From: $from\r\nContent-Type: text/plain; charset=utf-8\r\nAuto-Submitted: auto-generated\r\n"
        . "MIME-Version: 1.0";
    return mail($to, $subject, $body, $headers);
}

// The one kind of mail the script sends: plain text with the address and a link to press a
// button behind. It goes after the answer, so that the visitor never waits for it and the time an
// answer takes tells nothing of whether a mail went, and only within the site's hourly cap. When it
// does not go, `$undo` (what was stored for it, under the profile's address lock) goes too, so
// that a later request may send it.
function listora_mail_link(array $config, string $profile, string $email, string $subject, string $what,
    string $action, string $link, string $otherwise, string $undo): void
{
    $body = "Someone, probably you, $what:\n\n    $email\n\n"
        . "$action, open this link and press the button on its page:\n\n    $link\n\n"
        . "If it was not you, ignore this message: $otherwise.\n";
    listora_later(function () use ($config, $profile, $email, $subject, $body, $undo) {
        $cap = (int)$config['max_confirmations_per_hour'];
        if (listora_counter($config, 'site-mail', 'site', 1, $cap) >= $cap) {
            $failure = "the site's hourly cap of $cap confirmation mails (max_confirmations_per_hour) is reached";
        } elseif (!listora_send_mail($config, $email, $subject, $body)) {
            listora_counter($config, 'site-mail', 'site', -1);
            $failure = 'the confirmation mail cannot be sent';
        } else {
            return;
        }
        $lock = listora_addresses_lock($config, $profile);
        @unlink($undo);
        unset($lock);
        error_log('listora: ' . $failure);
    });
}

// ---- after the answer ----------------------------------------------------------------------

// The work left for after the answer: `listora_later($job)` keeps a job; `listora_later()` hands
// over those kept so far, once.
function listora_later(?callable $job = null): array
{
    static $jobs = [];
    if ($job !== null) {
        $jobs[] = $job;
        return [];
    }
    $due = $jobs;
    $jobs = [];
    return $due;
}

// Hands the whole answer to the visitor and ends the exchange: what the request does after this
// adds nothing to the time the visitor waits. Every answer goes this way, so that the headers
// never differ with the work left over. Under PHP-FPM and LiteSpeed the server ends the request;
// elsewhere (Apache's module, the built-in server) the answer goes out whole with its length, so
// that the browser needs nothing more, and the script goes on even when the visitor leaves.
function listora_finish_answer(): void
{
    if (PHP_SAPI === 'cli') {
        return;  // run by hand: no visitor waits
    }
    ignore_user_abort(true);
    if (function_exists('fastcgi_finish_request')) {
        fastcgi_finish_request();
        return;
    }
    if (function_exists('litespeed_finish_request')) {
        litespeed_finish_request();
        return;
    }
    // Every output buffer (this script's, output_buffering's, a compression handler's), innermost
    // first; a compression handler taken away this way has compressed nothing yet.
    $body = '';
    while (ob_get_level() > 0) {
        $part = ob_get_clean();
        if ($part === false) {
            break;  // a buffer that cannot be taken away: its output's length is not known
        }
        $body = $part . $body;
    }
    if (!headers_sent()) {
        if (ob_get_level() === 0) {
            header('Content-Length: ' . strlen($body));
        }
        if (PHP_SAPI !== 'cli-server') {  // which says so itself
            header('Connection: close');
        }
        if (function_exists('apache_setenv')) {
            @apache_setenv('no-gzip', '1');  // mod_deflate would hold the answer back until the end
        }
    }
    echo $body;
    flush();
}

// ---- limits --------------------------------------------------------------------------------

// Counts events of one kind from one source within the current hour, in a file named by an HMAC
// of the source. Under the file's lock, `$add` is added unless the count has reached `$limit`
// already, so that requests arriving at once can never take more than the limit between them.
// Returns the count before.
function listora_counter(array $config, string $kind, string $source, int $add, int $limit = PHP_INT_MAX): int
{
    $file = listora_dir($config, 'limits') . '/' . $kind . '-' . listora_hash_of($config, $source) . '.php';
    $fh = fopen($file, 'c+');
    if ($fh === false || !flock($fh, LOCK_EX)) {
        throw new RuntimeException('a limit cannot be kept');
    }
    $text = stream_get_contents($fh);
    $count = 0;
    if (preg_match('/^.*\n(\d+) (\d+)$/s', $text, $m) && time() - (int)$m[2] < 3600) {
        $count = (int)$m[1];
        $since = (int)$m[2];
    } else {
        $since = time();
    }
    if ($add !== 0 && ($add < 0 || $count < $limit)) {
        ftruncate($fh, 0);
        rewind($fh);
        fwrite($fh, LISTORA_GUARD . "\n" . max(0, $count + $add) . ' ' . $since);
        fflush($fh);
    }
    flock($fh, LOCK_UN);
    fclose($fh);
    return $count;
}

// The source under which a visitor's requests are counted: an IPv4 address as it is, an IPv6
// address by its first 64 bits, the network one line or one host is given (each address of it
// counted alone, one visitor could take a fresh allowance with every request). An IPv4 address
// written as IPv6 (::ffff:192.0.2.1, as a server listening on IPv6 sees IPv4 visitors) counts as
// that IPv4 address, and one of ::/64, a network of nobody, counts alone.
function listora_source_key(string $ip): string
{
    $bytes = @inet_pton(explode('%', $ip, 2)[0]);  // without a zone ("fe80::1%eth0")
    if ($bytes === false || strlen($bytes) !== 16) {
        return $ip;
    }
    if (strncmp($bytes, str_repeat("\0", 10) . "\xff\xff", 12) === 0) {
        return inet_ntop(substr($bytes, 12));
    }
    if (strncmp($bytes, str_repeat("\0", 8), 8) === 0) {
        return inet_ntop($bytes);
    }
    return inet_ntop(substr($bytes, 0, 8) . str_repeat("\0", 8)) . '/64';
}

function listora_client_source(): string
{
    return listora_source_key((string)($_SERVER['REMOTE_ADDR'] ?? ''));
}

// ---- sealing -------------------------------------------------------------------------------

// The item as stored: sealed for the profile's public key when sealing is set, as it is otherwise.
function listora_seal(array $config, string $profile, string $text): string
{
    $key = (string)($config['seal_keys'][$profile] ?? '');
    if ($key === '') {
        return $text;
    }
    $public = base64_decode($key, true);
    if (!function_exists('sodium_crypto_box_seal') || $public === false || strlen($public) !== 32) {
        throw new RuntimeException('sealing is set for ' . $profile . ' but cannot be done: '
            . (function_exists('sodium_crypto_box_seal') ? 'the key is not valid' : 'PHP lacks sodium'));
    }
    return base64_encode(sodium_crypto_box_seal($text, $public));
}

// ---- queues --------------------------------------------------------------------------------

// The queue of one profile and direction: a ".php" file of one item a line after the guard line,
// to which posts append, and a small state file with the place of its oldest waiting item, the
// number waiting and what each check was handed. Every step takes an exclusive lock on a lock
// file beside them and costs in proportion to its batch, not to the queue.
final class ListoraQueue
{
    private $base;
    private $lock;
    private $state;

    public function __construct(array $config, string $profile, string $direction)
    {
        $this->base = listora_dir($config) . '/' . strtolower($profile) . '.' . $direction;
        $this->lock = listora_lock($this->base . '.lock.php');
        $this->load();
    }

    public function __destruct()
    {
        if ($this->lock) {
            flock($this->lock, LOCK_UN);
            fclose($this->lock);
        }
    }

    public function count(): int
    {
        return $this->state['count'];
    }

    public function append(string $item): void
    {
        $file = $this->base . '.queue.php';
        $fh = fopen($file, 'ab');
        if ($fh === false) {
            throw new RuntimeException('the queue cannot be opened');
        }
        $size = fstat($fh)['size'];
        $text = $item . "\n";
        if ($size === 0) {
            $text = LISTORA_GUARD . "\n" . $text;
        } else {
            // A line torn by a crash must not swallow the new item.
            $reader = fopen($file, 'rb');
            fseek($reader, -1, SEEK_END);
            if (fread($reader, 1) !== "\n") {
                $text = "\n" . $text;
            }
            fclose($reader);
        }
        if (fwrite($fh, $text) !== strlen($text) || !fflush($fh)) {
            fclose($fh);
            throw new RuntimeException('the queue cannot be written');
        }
        fclose($fh);
        @chmod($file, 0600);
        $this->state['count']++;
        $this->save();
    }

    // The oldest `$quant` items, remembered as handed to `$session`.
    public function read(int $quant, string $session): array
    {
        $items = [];
        $end = $this->state['head'];
        $fh = @fopen($this->base . '.queue.php', 'rb');
        if ($fh !== false) {
            fseek($fh, $end);
            while (count($items) < $quant && ($line = fgets($fh, 1 << 20)) !== false) {
                if (substr($line, -1) !== "\n") {
                    break;  // a line still being written, or torn
                }
                $end += strlen($line);
                $items[] = substr($line, 0, -1);
            }
            fclose($fh);
        }
        $handed = array_filter($this->state['handed'], function ($h) {
            return time() - $h[3] < 3600;
        });
        $handed[$session] = [$this->state['head'], $end, count($items), time()];
        $this->state['handed'] = $handed;
        $this->save();
        return $items;
    }

    // Drops exactly what the last read handed to `$session`, unless another check dropped it
    // already; items that arrived since stay.
    public function delete(string $session): void
    {
        $h = $this->state['handed'][$session] ?? null;
        unset($this->state['handed'][$session]);
        if ($h !== null && $h[1] > $this->state['head']) {
            $dropped = $h[0] === $this->state['head'] ? $h[2] : $this->linesBetween($this->state['head'], $h[1]);
            $this->state['head'] = $h[1];
            $this->state['count'] = max(0, $this->state['count'] - $dropped);
            $this->compact();
        }
        $this->save();
    }

    private function linesBetween(int $from, int $to): int
    {
        $fh = fopen($this->base . '.queue.php', 'rb');
        fseek($fh, $from);
        $n = substr_count((string)fread($fh, max(0, $to - $from)), "\n");
        fclose($fh);
        return $n;
    }

    // When everything was taken the file starts again; a long taken part is cut off now and then.
    private function compact(): void
    {
        $file = $this->base . '.queue.php';
        $size = @filesize($file);
        $start = strlen(LISTORA_GUARD) + 1;
        if ($size === false || $this->state['head'] < $start) {
            return;
        }
        if ($this->state['head'] >= $size) {
            $fh = fopen($file, 'r+b');
            ftruncate($fh, $start);
            fclose($fh);
        } elseif ($this->state['head'] > (8 << 20) && $this->state['head'] > $size / 2) {
            $in = fopen($file, 'rb');
            $temp = listora_temp_name($file);
            $out = fopen($temp, 'wb');
            fwrite($out, LISTORA_GUARD . "\n");
            fseek($in, $this->state['head']);
            $copied = stream_copy_to_stream($in, $out);
            fclose($in);
            if ($copied !== $size - $this->state['head'] || !fflush($out) || !fclose($out) || !rename($temp, $file)) {
                @unlink($temp);
                return;
            }
            @chmod($file, 0600);
        } else {
            return;
        }
        $this->state['head'] = $start;
        $this->state['handed'] = [];  // their places are gone; what they had was taken already
    }

    private function load(): void
    {
        $text = listora_read_small($this->base . '.state.php');
        $state = $text === null ? null : json_decode($text, true);
        if (is_array($state) && isset($state['head'], $state['count'], $state['handed'])) {
            $this->state = $state;
            return;
        }
        // First use, or the files of an earlier version: one whole queue file, read once here.
        $this->state = ['head' => strlen(LISTORA_GUARD) + 1, 'count' => 0, 'handed' => []];
        $file = $this->base . '.queue.php';
        $old = is_file($file) ? $file : (is_file($this->base . '.queue') ? $this->base . '.queue' : '');
        if ($old !== '') {
            $items = [];
            $text = (string)listora_read_small($old);
            foreach (explode("\n", $text) as $line) {
                if ($line !== '') {
                    $items[] = $line;
                }
            }
            $body = LISTORA_GUARD . "\n" . ($items ? implode("\n", $items) . "\n" : '');
            listora_write_small($file, substr($body, strlen(LISTORA_GUARD) + 1));
            $this->state['count'] = count($items);
            if ($old !== $file) {
                @unlink($old);
            }
        }
        foreach (['.handed', '.handed.php'] as $gone) {
            @unlink($this->base . $gone);
        }
        $this->save();
    }

    private function save(): void
    {
        listora_write_small($this->base . '.state.php', listora_json($this->state));
    }
}

function listora_append(array $config, string $profile, string $direction, string $item): void
{
    $queue = new ListoraQueue($config, $profile, $direction);
    if ($queue->count() >= (int)$config['queue_cap']) {
        throw new ListoraBusy('the queue of ' . $profile . ' is full');
    }
    $queue->append(listora_seal($config, $profile, $item));
}

// ---- visitors ------------------------------------------------------------------------------

function listora_profile_ok(array $config, string $profile): bool
{
    return in_array($profile, $config['profiles'], true);
}

const LISTORA_CONFIRMED_SECONDS = 30 * 86400;

// The state of an address of a profile: ['pending', time, record as stored, time mailed, nonce]
// or ['confirmed', time]; null when nothing is known of it, or what was known expired (an
// unconfirmed subscription after 7 days, a confirmed one after 30).
function listora_address_state(string $file): ?array
{
    $text = listora_read_small($file);
    $state = $text === null ? null : json_decode($text, true);
    if (!is_array($state) || !isset($state[0], $state[1])) {
        return null;
    }
    $age = time() - (int)$state[1];
    if ($state[0] === 'pending' && ($age >= LISTORA_PENDING_SECONDS || !isset($state[2], $state[3], $state[4]))) {
        return null;
    }
    if ($state[0] === 'confirmed' && $age >= LISTORA_CONFIRMED_SECONDS) {
        return null;
    }
    return $state;
}

// Marks an address as unsubscribed today: the same unsubscription again within the day is queued
// once. A new subscription removes the mark, so that a later unsubscription always counts.
function listora_left_marker(array $config, string $profile, string $email): string
{
    return listora_address_name($config, 'limits', 'left-', $profile, $email);
}

function listora_addresses_lock(array $config, string $profile)
{
    return listora_lock(listora_dir($config) . '/' . strtolower($profile) . '.addresses.lock.php');
}

// Counts a visitor's request of a kind and answers 429 when the hour's allowance is used up.
function listora_within_allowance(array $config, string $kind, int $allowance): bool
{
    if (listora_counter($config, $kind, listora_client_source(), 1, $allowance) >= $allowance) {
        header('Retry-After: 3600');
        listora_page(429, 'Please try again later', 'Too many requests came from your network. Please try again later.');
        return false;
    }
    return true;
}

function listora_subscribe(array $config): void
{
    $profile = listora_param('profile');
    if (!listora_profile_ok($config, $profile) || listora_param('account') !== $config['account']) {
        listora_page(403, 'Subscription refused', 'This form is not set up for this list.');
        return;
    }
    if (listora_param($config['honeypot_field']) !== '') {
        listora_page(200, 'Thank you', 'Your subscription has been received.', $config['thanks_url']);
        return;
    }
    $max = (int)$config['max_field_length'];
    $record = ['category' => '', 'status' => 'new'];
    foreach (LISTORA_FIELDS as $tag => $field) {
        $record[$field] = listora_clean(listora_param($tag), $max);
    }
    $email = $record['email'];
    if (!listora_valid_email($email)) {
        listora_page(400, 'Subscription refused', 'Please enter a valid e-mail address.');
        return;
    }
    $letters = '';
    for ($i = 0; $i < 8; $i++) {
        $letters .= chr(random_int(97, 122));
    }
    $record['ID'] = date('ymdHis') . $letters;
    $record['date'] = date('Y/m/d/H:i:s');
    // The record, and after it when, from where and on which page it was asked for.
    $text = listora_record_text($record) . LISTORA_SEPARATOR . listora_items(listora_consent_items('consentPost', true));
    if (!$config['confirm']) {
        if (listora_within_allowance($config, 'post', (int)$config['posts_per_ip_per_hour'])) {
            listora_append($config, $profile, 'in', $text);
            @unlink(listora_left_marker($config, $profile, $email));
            listora_page(200, 'Thank you', 'Your subscription has been received.', $config['thanks_url']);
        }
        return;
    }

    // Held until its owner confirms; one mail per address a day, a few per visitor an hour. The
    // answer is the same whatever the address's state, so that it tells nobody who is on the list.
    $done = 'Thank you. Please check your mailbox: unless this address is on the list already, a message '
        . 'with a link to confirm the subscription is on its way.';
    $link = listora_script_url($config);  // the set-up is complete before anything is stored
    // Every post counts, whatever the address's state: a visitor whose allowance ends only with
    // new addresses would learn which ones are on the list.
    if (!listora_within_allowance($config, 'mail', (int)$config['mails_per_ip_per_hour'])) {
        return;
    }
    $file = listora_address_file($config, $profile, $email);
    $lock = listora_addresses_lock($config, $profile);
    $state = listora_address_state($file);
    if ($state !== null && ($state[0] === 'confirmed' || time() - (int)$state[3] < 86400)) {
        listora_page(200, 'Please confirm', $done);
        return;
    }
    $nonce = listora_b64url(random_bytes(12));
    $now = time();
    // Stored before the mail goes, so that its link always finds it.
    listora_write_small($file, listora_json(['pending', $now, listora_seal($config, $profile, $text), $now, $nonce]));
    // The link names the address only sealed: no log of the site learns it.
    $link .= '?step=confirm&profile=' . rawurlencode($profile)
        . '&token=' . listora_seal_token(listora_local_key($config), ['confirm', $profile, $email, $nonce]);
    listora_mail_link($config, $profile, $email, 'Please confirm your subscription',
        "asked to subscribe this address to the list \"$profile\"", 'To confirm', $link,
        'without a confirmation nothing more is sent', $file);
    unset($lock);
    listora_page(200, 'Please confirm', $done);
}

function listora_confirm(array $config): void
{
    $profile = listora_param('profile');
    $token = listora_param('token');
    // Without a valid token every request gets this one answer, whatever is known of the address.
    $invalid = function () {
        listora_page(400, 'Link not valid',
            'This confirmation link is not valid, or it was replaced by a newer one. Please subscribe again.');
    };
    if (!listora_profile_ok($config, $profile)) {
        $invalid();
        return;
    }
    $fields = listora_open_token(listora_local_key($config), $token);
    $sealed = $fields !== null && count($fields) === 4 && $fields[0] === 'confirm' && $fields[1] === $profile
        && listora_valid_email($fields[2]);
    $email = $sealed ? $fields[2] : listora_email_param($config);  // links of earlier versions name it
    if (!listora_valid_email($email)) {
        $invalid();
        return;
    }
    $file = listora_address_file($config, $profile, $email);
    $lock = listora_addresses_lock($config, $profile);
    $state = listora_address_state($file);
    $pending = $state !== null && $state[0] === 'pending';
    $valid = $sealed ? (!$pending || hash_equals((string)$state[4], $fields[3]))
        : ($pending && hash_equals(listora_confirm_token($config, $profile, $email, (string)$state[4]), $token));
    if (!$valid) {
        $invalid();
        return;
    }
    // Only the owner of the address holds a sealed token: it may learn what became of it.
    if ($state === null) {
        listora_page(410, 'Link expired', 'This confirmation has expired. Please subscribe again.');
        return;
    }
    if ($state[0] === 'confirmed') {
        listora_page(200, 'Subscribed', 'This subscription is confirmed.');
        return;
    }
    if (!listora_is_post()) {
        // Mail programs and scanners open links; only the button confirms.
        listora_page(200, 'Confirm your subscription', 'Subscribe ' . $email . ' to the list?',
            '', listora_button($config, ['step' => 'confirm', 'profile' => $profile, 'token' => $token]
                + ($sealed ? [] : ['email' => $email]), 'Confirm my subscription'));
        return;
    }
    $queue = new ListoraQueue($config, $profile, 'in');
    if ($queue->count() >= (int)$config['queue_cap']) {
        throw new ListoraBusy('the queue of ' . $profile . ' is full');
    }
    // The record as posted (sealed already when sealing is set), and when and from where it was
    // confirmed, sealed apart: the program opens each part.
    $queue->append($state[2] . LISTORA_SEPARATOR
        . listora_seal($config, $profile, listora_items(listora_consent_items('consentConfirm', false))));
    listora_write_small($file, listora_json(['confirmed', time()]));
    @unlink(listora_left_marker($config, $profile, $email));
    unset($queue, $lock);
    listora_page(200, 'Subscribed', 'Thank you: your subscription is confirmed.', $config['thanks_url']);
}

function listora_unsubscribe(array $config): void
{
    $profile = listora_param('profile');
    if (!listora_profile_ok($config, $profile) || listora_param('account') !== $config['account']) {
        listora_page(403, 'Request refused', 'This link is not set up for this list.');
        return;
    }
    $method = $_SERVER['REQUEST_METHOD'] ?? 'GET';
    if (!in_array($method, ['GET', 'HEAD', 'POST'], true)) {
        header('Allow: GET, HEAD, POST');
        listora_page(405, 'Request refused', 'Please open the link in a browser.');
        return;
    }
    if (listora_is_test_link($config, $profile)) {
        listora_page(200, 'Unsubscribe (test message)', 'This is the unsubscribe link of a test message: it '
            . 'unsubscribes nobody. In the letters themselves, this link asks the reader to confirm the '
            . 'removal of their address, and a mail program\'s one-click unsubscribe removes it.');
        return;
    }
    $legacy = false;
    $signed = listora_unsub_address($config, $profile, $legacy);
    $fields = ['step' => 'unsubscribe', 'account' => $config['account'], 'profile' => $profile];
    if ($signed !== '') {
        $email = $signed;
        if (!listora_is_post()) {
            listora_page(200, 'Unsubscribe', 'Remove ' . $email . ' from the list?', '',
                listora_button($config, $fields + ['token' => listora_param('token')]
                    + ($legacy ? ['email' => $email] : []), 'Unsubscribe'));
            return;
        }
        // The button, or a mail program's one-click POST: done, and answered without a redirect.
        // The same address queued again within a day is queued once.
        $lock = listora_addresses_lock($config, $profile);
        $marker = listora_left_marker($config, $profile, $email);
        if (time() - (int)trim((string)listora_read_small($marker)) >= 86400) {
            listora_append($config, $profile, 'out',
                $email . LISTORA_SEPARATOR . listora_items(listora_consent_items('consent', true)));
            listora_write_small($marker, (string)time());
        }
        @unlink(listora_address_file($config, $profile, $email));
        unset($lock);
        $more = $config['goodbye_url'] !== ''
            ? '<p><a href="' . listora_h($config['goodbye_url']) . '">Continue</a></p>' : '';
        listora_page(200, 'Unsubscribed', 'Your address has been removed from the list.', '', $more);
        return;
    }
    // No valid token (the form, an old or a forged link): the address's owner confirms by mail.
    // What follows never depends on what is known of the address.
    $email = listora_email_param($config);
    if (!listora_valid_email($email) && listora_param('token') !== '') {
        // A link whose token this site cannot open (its secret changed, or the link was cut):
        // the reader can still ask for a link by mail.
        $action = (string)$config['public_url'] !== '' ? (string)$config['public_url']
            : strtok($_SERVER['REQUEST_URI'] ?? '', '?');
        $form = '<form method="post" action="' . listora_h($action) . '">';
        foreach ($fields as $name => $value) {
            $form .= '<input type="hidden" name="' . listora_h($name) . '" value="' . listora_h($value) . '">';
        }
        $form .= '<input type="email" name="email" required> <button type="submit">Send me the link</button></form>';
        listora_page(200, 'Unsubscribe', 'This unsubscribe link is not valid any more. Enter your address: '
            . 'we send a message with a link to it, to confirm.', '', $form);
        return;
    }
    if (!listora_valid_email($email)) {
        listora_page(400, 'Request refused', 'Please enter a valid e-mail address.');
        return;
    }
    if (!listora_is_post()) {
        listora_page(200, 'Unsubscribe', 'To unsubscribe ' . $email
            . ', we send a message with a link to that address. Open the link to confirm.', '',
            listora_button($config, $fields + ['email' => $email], 'Send me the link'));
        return;
    }
    $done = 'We have sent a message to ' . $email . ' unless one went there today. Please open the link in it '
        . 'to unsubscribe.';
    $url = listora_script_url($config);
    if (!listora_within_allowance($config, 'mail', (int)$config['mails_per_ip_per_hour'])) {
        return;
    }
    $lock = listora_addresses_lock($config, $profile);
    $file = listora_address_name($config, 'limits', 'unsub-', $profile, $email);
    if (time() - (int)trim((string)listora_read_small($file)) < 86400) {
        listora_page(200, 'Please check your mail', $done);
        return;
    }
    listora_write_small($file, (string)time());
    $key = listora_link_secret($config, $profile) ?: listora_local_key($config);
    $link = $url . '?step=unsubscribe&account=' . rawurlencode($config['account'])
        . '&profile=' . rawurlencode($profile)
        . '&token=' . listora_seal_token($key, ['unsubscribe', $profile, $email]);
    listora_mail_link($config, $profile, $email, 'Please confirm your unsubscription',
        "asked to remove this address from the list \"$profile\"", 'To unsubscribe', $link, 'nothing changes', $file);
    unset($lock);
    listora_page(200, 'Please check your mail', $done);
}

// ---- the program ---------------------------------------------------------------------------

// A check's session: after one good password the script answers with a signed cookie that the
// following steps present, so the password hash is checked once per check.
function listora_session_mac(array $config, string $profile, string $expiry, string $id): string
{
    return listora_b64url(hash_hmac('sha256', "session\n$profile\n{$config['account']}\n$expiry\n$id",
        listora_local_key($config), true));
}

function listora_session(array $config, string $profile): ?string
{
    $cookie = $_COOKIE['listora_session'] ?? '';
    $parts = explode('.', is_string($cookie) ? $cookie : '');
    if (count($parts) !== 3 || !ctype_digit($parts[0]) || (int)$parts[0] < time()) {
        return null;
    }
    return hash_equals(listora_session_mac($config, $profile, $parts[0], $parts[1]), $parts[2]) ? $parts[1] : null;
}

function listora_authorize(array $config, string $profile): ?string
{
    if (listora_param('account') !== $config['account'] || !listora_profile_ok($config, $profile)) {
        return null;
    }
    $session = listora_session($config, $profile);
    if ($session !== null) {
        return $session;
    }
    // A guess is counted before its password is checked, under the counter's lock: however many
    // arrive at once, no more than the limit are ever checked in an hour, from one source and from
    // all together (guesses spread over many addresses). A right password gives its counts back.
    $source = listora_client_source();
    $limit = (int)$config['login_failures_per_hour'];
    $failures = listora_counter($config, 'login', $source, 1, $limit);
    if ($failures >= $limit) {
        throw new ListoraBusy('locked');
    }
    $cap = (int)$config['max_password_checks_per_hour'];
    if (listora_counter($config, 'site-login', 'site', 1, $cap) >= $cap) {
        listora_counter($config, 'login', $source, -1);  // not checked: not held against this source
        throw new ListoraBusy('locked site');
    }
    $hash = (string)$config['password_hash'];
    if ($hash === '' || !password_verify(listora_param('password'), $hash)) {
        usleep(min(5000000, 500000 * ($failures + 1)));  // each guess costs more than the last
        return null;
    }
    listora_counter($config, 'login', $source, -1);
    listora_counter($config, 'site-login', 'site', -1);
    $session = listora_b64url(random_bytes(12));
    $expiry = (string)(time() + LISTORA_SESSION_SECONDS);
    setcookie('listora_session', $expiry . '.' . $session . '.' . listora_session_mac($config, $profile, $expiry, $session), [
        'expires' => 0, 'path' => (string)($_SERVER['SCRIPT_NAME'] ?? '/'), 'httponly' => true,
        'samesite' => 'Strict', 'secure' => !empty($_SERVER['HTTPS']) && $_SERVER['HTTPS'] !== 'off',
    ]);
    return $session;
}

// Forgets unconfirmed subscriptions after 7 days and old counters, at most once an hour.
function listora_sweep(array $config): void
{
    $stamp = listora_dir($config) . '/sweep.php';
    if (is_file($stamp) && time() - filemtime($stamp) < 3600) {
        return;
    }
    listora_write_small($stamp, (string)time());
    foreach (glob(listora_dir($config, 'addresses') . '/*.php') ?: [] as $file) {
        if (time() - filemtime($file) >= LISTORA_PENDING_SECONDS && listora_address_state($file) === null) {
            @unlink($file);
        }
    }
    foreach (glob(listora_dir($config, 'limits') . '/*.php') ?: [] as $file) {
        if (time() - filemtime($file) >= 86400) {
            @unlink($file);
        }
    }
}

// The program's steps: a count, a batch of at most "quant" items each followed by the character
// 5, or the deletion of exactly the items the last read of this check handed out.
function listora_program_step(array $config, string $step): void
{
    // The program posts every step. A GET that changes the queue while a session cookie rides
    // along is a page of another site making the browser do it.
    if (!listora_is_post() && isset($_COOKIE['listora_session']) && !in_array($step, ['quantin', 'quantout'], true)) {
        header('Allow: POST');
        listora_reply('refused: post this step', 405);
        return;
    }
    $profile = listora_param('profile');
    $session = listora_authorize($config, $profile);
    if ($session === null) {
        listora_reply('noauthorization');
        return;
    }
    if ($step === 'forget') {
        // Persons erased on request at the program: their pending confirmation and what the
        // limits keep of them go. (Their items still queued go with the check that follows, and
        // the program drops them.)
        if (!listora_is_post()) {
            header('Allow: POST');
            listora_reply('refused: post this step', 405);
            return;
        }
        $lock = listora_addresses_lock($config, $profile);
        $done = 0;
        foreach (array_slice(explode("\n", listora_param('addresses')), 0, 1000) as $email) {
            $email = trim($email);
            if (!listora_valid_email($email)) {
                continue;
            }
            @unlink(listora_address_file($config, $profile, $email));
            @unlink(listora_left_marker($config, $profile, $email));
            @unlink(listora_address_name($config, 'limits', 'unsub-', $profile, $email));
            $done++;
        }
        unset($lock);
        listora_reply('forgotten ' . $done);
        return;
    }
    $direction = substr($step, -2) === 'in' ? 'in' : 'out';
    if ($step === 'quantin') {
        listora_sweep($config);
    }
    $queue = new ListoraQueue($config, $profile, $direction);
    if ($step === 'quantin' || $step === 'quantout') {
        listora_reply((string)$queue->count());
    } elseif ($step === 'readin' || $step === 'readout') {
        $batch = $queue->read(max(0, min(1000, (int)listora_param('quant'))), $session);
        listora_reply($batch ? implode(LISTORA_RECORD_END, $batch) . LISTORA_RECORD_END : '');
    } else {
        $queue->delete($session);
        listora_reply('deleted');
    }
}

// The answer is kept until it is whole, then handed over before the work left for after it.
ob_start();
try {
    $step = listora_param('step');
    if ($step === 'submission' && listora_is_post()) {
        listora_subscribe($config);
    } elseif ($step === 'confirm') {
        listora_confirm($config);
    } elseif ($step === 'unsubscribe') {
        listora_unsubscribe($config);
    } elseif (in_array($step, ['quantin', 'readin', 'deletein', 'quantout', 'readout', 'deleteout', 'forget'], true)) {
        listora_program_step($config, $step);
    } else {
        listora_page(400, 'Listora', 'Nothing to do here.');
    }
} catch (ListoraSetup $e) {
    error_log('listora: the configuration is not complete: ' . $e->getMessage());
    listora_page(503, 'Not available yet', 'This list cannot take requests until its owner completes the set-up.');
} catch (ListoraBusy $e) {
    header('Retry-After: 3600');
    if ($e->getMessage() === 'locked') {
        listora_reply('locked: too many wrong passwords from this address; try again in an hour', 429);
    } elseif ($e->getMessage() === 'locked site') {
        listora_reply('locked: too many wrong passwords for this site; try again in an hour', 429);
    } else {
        listora_page(503, 'Please try again later', 'The list is busy at the moment. Please try again later.');
    }
} catch (Throwable $e) {
    error_log('listora: ' . $e->getMessage());
    http_response_code(500);
    listora_reply('error', 500);
}
listora_finish_answer();
ob_start(function () {
    return '';  // the answer is complete: nothing may follow it (a warning shown on the page, say)
});
foreach (listora_later() as $job) {
    try {
        $job();
    } catch (Throwable $e) {
        error_log('listora: ' . $e->getMessage());
    }
}
