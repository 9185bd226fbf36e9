/* Runs the README's client example once: the sample log in the README shows what it writes. */
void reportPaperOut(unsigned drawerCount);

int main(void)
{
    reportPaperOut(2);
    return 0;
}
