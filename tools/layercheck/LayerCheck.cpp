// Linked with every object of one layer and the layers it may use: the link succeeding is the check.
int main()
{
    return 0;
}
