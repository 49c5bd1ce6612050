<?php
/*
 * Listora web-site script: collects subscriptions and unsubscription requests from the forms and
 * the unsubscribe links, and hands them to the Listora program when it checks.
 *
 * Upload this one file to your site (PHP 7.4 or later, no database, no extra extension) and set
 * the configuration below, or put the same assignments into a file "listora.config.php" next to
 * this one. Make the password hash with:
 *
 *     php -r 'echo password_hash("your password", PASSWORD_DEFAULT), "\n";'
 *
 * The profile in the program gets this script's address, the account and the password.
 */

// ---- configuration ------------------------------------------------------------------------
$config = [
    'account' => 'admin',                      // the "Name" of the profile's account
    'password_hash' => '',                     // password_hash() of the profile's password
    'profiles' => ['MyList'],                  // the profile IDs this script serves
    'data_dir' => '',                          // '' : "listora-data" beside the web root when that
                                               // folder may be written, else in this script's folder
    'thanks_url' => '',                        // where to send a subscriber afterwards ('' : a plain page)
    'goodbye_url' => '',                       // where to send after an unsubscription ('' : a plain page)
    'max_field_length' => 255,                 // bytes kept of each form field
    'honeypot_field' => 'listora_hp',          // a hidden field people leave empty; robots fill it
];
// -------------------------------------------------------------------------------------------

if (is_file(__DIR__ . '/listora.config.php')) {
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
const LISTORA_FIELDS = [
    'userEmail' => 'email', 'userName' => 'name', 'userCompany' => 'company',
    'userPassword' => 'psw',
    'userSect0' => 'sect0', 'userSect1' => 'sect1', 'userSect2' => 'sect2', 'userSect3' => 'sect3',
    'userSect4' => 'sect4', 'userSect5' => 'sect5', 'userSect6' => 'sect6', 'userSect7' => 'sect7',
    'userSect8' => 'sect8', 'userSect9' => 'sect9',
];
const LISTORA_KEYS = ['ID', 'email', 'name', 'company', 'psw', 'category', 'date', 'sect0', 'sect1',
    'sect2', 'sect3', 'sect4', 'sect5', 'sect6', 'sect7', 'sect8', 'sect9', 'status'];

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

// A field as it may be stored: no control characters, at most the configured length.
function listora_clean(string $value, int $max): string
{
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

// One record in the program's one-line form: key=value items joined by the character 3, an item
// quoted when it holds a blank, a control character, a double quote or the character 3.
function listora_record_text(array $record): string
{
    $items = [];
    foreach (LISTORA_KEYS as $key) {
        $item = $key . '=' . ($record[$key] ?? '');
        if (preg_match('/[\x00-\x20"]/', $item)) {
            $item = '"' . str_replace('"', '""', $item) . '"';
        }
        $items[] = $item;
    }
    return implode(LISTORA_SEPARATOR, $items);
}

function listora_page(int $status, string $title, string $text, string $redirect = ''): void
{
    if ($redirect !== '' && $status === 200) {
        header('Location: ' . $redirect, true, 303);
        return;
    }
    http_response_code($status);
    header('Content-Type: text/html; charset=utf-8');
    $t = htmlspecialchars($title, ENT_QUOTES);
    echo "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>$t</title></head>\n"
        . "<body><h1>$t</h1><p>" . htmlspecialchars($text, ENT_QUOTES) . "</p></body></html>\n";
}

function listora_reply(string $text): void
{
    header('Content-Type: text/plain; charset=utf-8');
    header('Cache-Control: no-store');
    echo $text;
}

// The queue of one profile and direction: a ".php" file of one item a line after the guard line,
// changed only under an exclusive lock on a lock file beside it and always rewritten whole through
// a rename. Files of an earlier version without the guard are read and replaced.
final class ListoraQueue
{
    private $dir;
    private $name;
    private $lock;

    public function __construct(string $dir, string $profile, string $direction)
    {
        if (!is_dir($dir) && !@mkdir($dir, 0700, true) && !is_dir($dir)) {
            throw new RuntimeException('the data folder cannot be created');
        }
        if (!is_file($dir . '/.htaccess')) {
            @file_put_contents($dir . '/.htaccess', "Require all denied\nDeny from all\n");
        }
        $this->dir = $dir;
        $this->name = $dir . '/' . strtolower($profile) . '.' . $direction;
        $this->lock = fopen($this->name . '.lock.php', 'c');
        if ($this->lock === false || !flock($this->lock, LOCK_EX)) {
            throw new RuntimeException('the queue cannot be locked');
        }
    }

    public function __destruct()
    {
        if ($this->lock) {
            flock($this->lock, LOCK_UN);
            fclose($this->lock);
        }
    }

    public function items(): array
    {
        return self::read($this->name . '.queue');
    }

    public function handed(): array
    {
        return self::read($this->name . '.handed');
    }

    public function setItems(array $items): void
    {
        $this->write($this->name . '.queue', $items);
    }

    public function setHanded(array $items): void
    {
        $this->write($this->name . '.handed', $items);
    }

    private static function read(string $base): array
    {
        $file = is_file($base . '.php') ? $base . '.php' : $base;
        if (!is_file($file)) {
            return [];
        }
        $text = file_get_contents($file);
        if ($text === false) {
            throw new RuntimeException('the queue cannot be read');
        }
        if (strncmp($text, LISTORA_GUARD . "\n", strlen(LISTORA_GUARD) + 1) === 0) {
            $text = substr($text, strlen(LISTORA_GUARD) + 1);
        }
        return $text === '' ? [] : explode("\n", rtrim($text, "\n"));
    }

    private function write(string $base, array $items): void
    {
        $file = $base . '.php';
        $temp = tempnam($this->dir, 'tmp');
        $text = LISTORA_GUARD . "\n" . ($items ? implode("\n", $items) . "\n" : '');
        if ($temp === false || file_put_contents($temp, $text) !== strlen($text) || !rename($temp, $file)) {
            if ($temp !== false) {
                @unlink($temp);
            }
            throw new RuntimeException('the queue cannot be written');
        }
        @chmod($file, 0600);
        if (is_file($base)) {
            @unlink($base);  // the file of an earlier version, now replaced
        }
    }
}

function listora_profile_ok(array $config, string $profile): bool
{
    return in_array($profile, $config['profiles'], true);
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
    if ($record['email'] === '' || filter_var($record['email'], FILTER_VALIDATE_EMAIL) === false) {
        listora_page(400, 'Subscription refused', 'Please enter a valid e-mail address.');
        return;
    }
    $letters = '';
    for ($i = 0; $i < 8; $i++) {
        $letters .= chr(random_int(97, 122));
    }
    $record['ID'] = date('ymdHis') . $letters;
    $record['date'] = date('Y/m/d/H:i:s');
    $queue = new ListoraQueue($config['data_dir'], $profile, 'in');
    $items = $queue->items();
    $items[] = listora_record_text($record);
    $queue->setItems($items);
    listora_page(200, 'Thank you', 'Your subscription has been received.', $config['thanks_url']);
}

function listora_unsubscribe(array $config): void
{
    $profile = listora_param('profile');
    if (!listora_profile_ok($config, $profile) || listora_param('account') !== $config['account']) {
        listora_page(403, 'Request refused', 'This link is not set up for this list.');
        return;
    }
    $email = listora_clean(listora_param('email'), (int)$config['max_field_length']);
    // A "+" in the link's address arrives as a blank when the link was not encoded.
    if (strpos($email, ' ') !== false && filter_var(str_replace(' ', '+', $email), FILTER_VALIDATE_EMAIL) !== false) {
        $email = str_replace(' ', '+', $email);
    }
    if ($email === '' || filter_var($email, FILTER_VALIDATE_EMAIL) === false) {
        listora_page(400, 'Request refused', 'Please enter a valid e-mail address.');
        return;
    }
    $queue = new ListoraQueue($config['data_dir'], $profile, 'out');
    $items = $queue->items();
    $items[] = $email;
    $queue->setItems($items);
    listora_page(200, 'Unsubscribed', 'Your address has been removed from the list.', $config['goodbye_url']);
}

// The program's steps: a count, a batch of at most "quant" items each followed by the character
// 5, or the deletion of exactly the items the last read handed out.
function listora_program_step(array $config, string $step): void
{
    $profile = listora_param('profile');
    $hash = (string)$config['password_hash'];
    if (listora_param('account') !== $config['account'] || $hash === ''
        || !password_verify(listora_param('password'), $hash) || !listora_profile_ok($config, $profile)) {
        listora_reply('noauthorization');
        return;
    }
    $direction = substr($step, -2) === 'in' ? 'in' : 'out';
    $queue = new ListoraQueue($config['data_dir'], $profile, $direction);
    $items = $queue->items();
    if ($step === 'quantin' || $step === 'quantout') {
        listora_reply((string)count($items));
    } elseif ($step === 'readin' || $step === 'readout') {
        $quant = max(0, min(1000, (int)listora_param('quant')));
        $batch = array_slice($items, 0, $quant);
        $queue->setHanded($batch);
        listora_reply($batch ? implode(LISTORA_RECORD_END, $batch) . LISTORA_RECORD_END : '');
    } else {
        // Each handed-out item goes once, wherever it stands now; items that arrived after the
        // read stay.
        foreach ($queue->handed() as $gone) {
            $at = array_search($gone, $items, true);
            if ($at !== false) {
                array_splice($items, $at, 1);
            }
        }
        $queue->setItems($items);
        $queue->setHanded([]);
        listora_reply('deleted');
    }
}

try {
    $step = listora_param('step');
    if ($step === 'submission' && $_SERVER['REQUEST_METHOD'] === 'POST') {
        listora_subscribe($config);
    } elseif ($step === 'unsubscribe') {
        // The form's POST, the link's GET, and the one-click POST of a mail program
        // (List-Unsubscribe=One-Click), all the same.
        listora_unsubscribe($config);
    } elseif (in_array($step, ['quantin', 'readin', 'deletein', 'quantout', 'readout', 'deleteout'], true)) {
        listora_program_step($config, $step);
    } else {
        listora_page(400, 'Listora', 'Nothing to do here.');
    }
} catch (Throwable $e) {
    error_log('listora: ' . $e->getMessage());
    http_response_code(500);
    listora_reply('error');
}
