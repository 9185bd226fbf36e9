-- kervale_records: the records of kervale_log (the format kervale_log.json) with their numbers as
-- numbers and their texts without padding, installed beside the format (lnav runs the .sql files
-- of its format folders at start-up). The log writes numbers in hexadecimal and right-aligns
-- units and labels; here amount, the codes, the values and repeats are integers, and
-- WHERE label = 'SEM PAPEL' finds a label as it was sent.
--
-- counted: what the record added to its unit's total in the log's tally block: its amount for
-- each message it stands for (1 + repeats: a collapsed line stands for the repetitions after
-- it too), and nothing for a message logged as it arrived and refused (the line just before a
-- rejection, level 83). In the TODOS mode the sum of counted per unit equals the tally block of
-- the log (of the first log: a rotation carries the totals on); in the XEVENTOS mode an event
-- counts when it arrives, also when no fault ever writes it.
CREATE VIEW IF NOT EXISTS kervale_records AS
SELECT
    log_line,
    log_time,
    log_level,
    CAST(type AS INTEGER) AS type,
    (instr('0123456789ABCDEF', substr(replace(level, ' ', '0'), 1, 1)) - 1) * 16 +
        (instr('0123456789ABCDEF', substr(level, 2, 1)) - 1) AS level,
    ltrim(unit, ' ') AS unit,
    amount_value AS amount,
    (instr('0123456789ABCDEF', substr(code1, 1, 1)) - 1) * 16 +
        (instr('0123456789ABCDEF', substr(code1, 2, 1)) - 1) AS code1,
    (instr('0123456789ABCDEF', substr(code2, 1, 1)) - 1) * 16 +
        (instr('0123456789ABCDEF', substr(code2, 2, 1)) - 1) AS code2,
    (instr('0123456789ABCDEF', substr(value1, 1, 1)) - 1) * 4096 +
        (instr('0123456789ABCDEF', substr(value1, 2, 1)) - 1) * 256 +
        (instr('0123456789ABCDEF', substr(value1, 3, 1)) - 1) * 16 +
        (instr('0123456789ABCDEF', substr(value1, 4, 1)) - 1) AS value1,
    (instr('0123456789ABCDEF', substr(value2, 1, 1)) - 1) * 4096 +
        (instr('0123456789ABCDEF', substr(value2, 2, 1)) - 1) * 256 +
        (instr('0123456789ABCDEF', substr(value2, 3, 1)) - 1) * 16 +
        (instr('0123456789ABCDEF', substr(value2, 4, 1)) - 1) AS value2,
    repeats_value AS repeats,
    ltrim(label, ' ') AS label,
    (instr('0123456789ABCDEF', substr(data_length, 1, 1)) - 1) * 16 +
        (instr('0123456789ABCDEF', substr(data_length, 2, 1)) - 1) AS data_length,
    log_body AS data,
    CASE WHEN next_level = '83' THEN 0 ELSE amount_value * (1 + repeats_value) END AS counted
FROM (
    SELECT log_line, log_time, log_level, log_path, log_body, type, level, unit, amount, code1, code2,
        value1, value2, repeats, label, data_length,
        (instr('0123456789ABCDEF', substr(amount, 1, 1)) - 1) * 4096 +
            (instr('0123456789ABCDEF', substr(amount, 2, 1)) - 1) * 256 +
            (instr('0123456789ABCDEF', substr(amount, 3, 1)) - 1) * 16 +
            (instr('0123456789ABCDEF', substr(amount, 4, 1)) - 1) AS amount_value,
        (instr('0123456789ABCDEF', substr(repeats, 1, 1)) - 1) * 4096 +
            (instr('0123456789ABCDEF', substr(repeats, 2, 1)) - 1) * 256 +
            (instr('0123456789ABCDEF', substr(repeats, 3, 1)) - 1) * 16 +
            (instr('0123456789ABCDEF', substr(repeats, 4, 1)) - 1) AS repeats_value,
        lead(level) OVER (PARTITION BY log_path ORDER BY log_line) AS next_level
    FROM kervale_log
    WHERE type IS NOT NULL
);
